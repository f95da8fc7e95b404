// Transport-neutral request and reply used by everything behind the server.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/database.hpp"

namespace kelvox::backend {

struct HttpRequest {
  std::string method;  // upper case
  std::string target;  // path and query as received
  std::string path;    // decoded path without the query
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string remote;  // the client's address (throttling only)

  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? "" : it->second;
  }
};

struct HttpReply {
  unsigned status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // A file reply: instead of `body`, these bytes of the file are streamed from
  // disk as the client reads them (never held in memory whole).
  std::string file;
  std::uint64_t file_offset = 0, file_length = 0;

  // The whole file (status 200), or nullopt when it is not a readable regular file.
  static std::optional<HttpReply> from_file(const std::string& path, std::string content_type);
  // Narrows a 200 file reply to a "Range: bytes=…" request (one range): 206
  // with Content-Range, or 416 when the range lies outside the file; other
  // forms of the header are ignored (the whole file is sent).
  void apply_range(std::string_view range_header);

  static HttpReply json(unsigned status, const Json& value) {
    HttpReply r;
    r.status = status;
    r.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return r;
  }
};

std::string url_decode(std::string_view s, bool plus_is_space);
void split_target(std::string_view target, std::string& path, std::map<std::string, std::string>& query);

// The header block of one multipart part.
struct PartHead {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
};
PartHead parse_part_head(std::string_view head);
// The boundary of a multipart/form-data content type; "" when it is not one.
std::string multipart_boundary(std::string_view content_type);

struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
  std::string data;
};
// multipart/form-data; nullopt when the body is not a well-formed form.
std::optional<std::vector<FormPart>> parse_multipart(std::string_view content_type, std::string_view body);

// Content type by file extension, for served files.
std::string content_type_for(std::string_view filename);
// A relative path that stays inside its folder: no "..", no absolute part,
// no backslash or NUL, non-empty segments.
bool safe_relative_path(std::string_view path);
std::optional<std::string> read_file(const std::string& path, std::size_t max_bytes);

}  // namespace kelvox::backend
