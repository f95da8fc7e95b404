/*
 * Builds multipart/form-data pieces: disposition lines with escaped quoted values, a random
 * boundary absent from every part's data, the framed body, and the Content-Type value naming the
 * boundary. body and content_type must receive the same boundary string.
 */
#include "net/multipart_form.hpp"

#include <random>

namespace kelvox::net::form {

// Percent-escapes only the quote, CR and LF, so a value can neither close the quoted string nor
// end the header line; a"b becomes a%22b.
std::string quoted_value(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

std::string disposition(const FormPart& part) {
  std::string line = "Content-Disposition: form-data; name=\"" + quoted_value(part.name) + "\"";
  if (part.file_name) line += "; filename=\"" + quoted_value(*part.file_name) + "\"";
  return line;
}

std::string make_boundary(const std::vector<FormPart>& parts) {
  static constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device entropy;
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  for (;;) {
    std::string boundary = "------------------------";
    // The boundary is 24 dashes followed by 24 random picks from 36 symbols.
    for (int i = 0; i < 24; ++i) boundary += kAlphabet[pick(entropy)];
    bool clash = false;
    // A new boundary is drawn until none of the part data contains it, since a match inside the
    // data would end that part early.
    for (const FormPart& part : parts) clash = clash || part.data.find(boundary) != std::string::npos;
    if (!clash) return boundary;
  }
}

std::string body(const std::vector<FormPart>& parts, std::string_view boundary) {
  std::string out;
  for (const FormPart& part : parts) {
    out += "--";
    out += boundary;
    out += "\r\n";
    out += disposition(part);
    out += "\r\n\r\n";
    // No Content-Type line is written; each part's bytes follow the blank line unchanged.
    out += part.data;
    out += "\r\n";
  }
  out += "--";
  out += boundary;
  out += "--\r\n";
  return out;
}

std::string content_type(std::string_view boundary) { return "multipart/form-data; boundary=" + std::string(boundary); }

}  // namespace kelvox::net::form
