#pragma once
// multipart/form-data bodies for clients that do not build them themselves,
// written the way browsers (and libcurl) write them.
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"

namespace kelvox::net::form {

// A form-data parameter value between quotes, escaped the way browsers do:
// '"' as %22, CR as %0D, LF as %0A.
std::string quoted_value(std::string_view value);

// The Content-Disposition line of a part (without the line end).
std::string disposition(const FormPart& part);

// A boundary that occurs in none of the parts.
std::string make_boundary(const std::vector<FormPart>& parts);

// The body for `parts` with `boundary`, and its Content-Type header value.
std::string body(const std::vector<FormPart>& parts, std::string_view boundary);
std::string content_type(std::string_view boundary);

}  // namespace kelvox::net::form
