// Paper material shared by the content, practice and exam endpoints.
#pragma once

#include "api/api.hpp"

namespace kelvox::backend {

Json load_paper(App& app, std::int64_t id, const char* kind);  // row with parsed body; null when absent
Json exam_paper_details(App& app, const Json& paper);          // the `details` record of an exam paper
// The four sections of an exam paper as word lists (1 characters, 2 words, 3 passage paragraphs).
Json exam_section_words(const Json& paper, int test_type);
std::string passage_ref(const Json& paragraphs);                                      // annotated, Han characters only
Json paging(const Json& params, std::int64_t default_limit, std::int64_t max_limit);  // {page, limit, offset}

}  // namespace kelvox::backend
