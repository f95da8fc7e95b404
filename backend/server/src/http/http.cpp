/*
 * Helpers for the HTTP layer: URL decoding and target splitting, multipart form parsing, content
 * types by extension, relative path checks, bounded file reads and file-backed replies.
 * parse_multipart relies on multipart_boundary and parse_part_head, which use the local param_of
 * and lower helpers. HttpReply::from_file builds a reply that points at a file, and apply_range
 * may then narrow it to one byte range.
 */
#include "http/http.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelvox::backend {

// Decodes %XX escapes and, when plus_is_space, '+' as a space; a '%' not followed by two hex
// digits is kept, so "100%" stays "100%" while "a%20b" becomes "a b".
std::string url_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The path keeps '+' literal, while query keys and values decode it as a space. Empty pairs as in
// a&&b are skipped, a key without '=' maps to an empty value, and a repeated key keeps its last
// value.
void split_target(std::string_view target, std::string& path, std::map<std::string, std::string>& query) {
  const auto q = target.find('?');
  path = url_decode(target.substr(0, q), false);
  if (q == std::string_view::npos) return;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (!pair.empty())
      query[url_decode(pair.substr(0, eq), true)] =
          eq == std::string_view::npos ? "" : url_decode(pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
}

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Searches a lowercased copy but slices the original, so the value keeps its case; the indexes
// match because lowering keeps the length. The name must be lower case and is matched only at the
// start or after a space or ';', so name does not hit filename.
std::string param_of(std::string_view header, std::string_view name) {
  // name="value" or name=value inside a header value.
  const std::string h = lower(header);
  std::size_t pos = 0;
  while ((pos = h.find(std::string(name) + "=", pos)) != std::string::npos) {
    if (pos == 0 || h[pos - 1] == ' ' || h[pos - 1] == ';') {
      std::size_t v = pos + name.size() + 1;
      if (v < header.size() && header[v] == '"') {
        const auto end = header.find('"', v + 1);
        if (end == std::string_view::npos) return "";
        return std::string(header.substr(v + 1, end - v - 1));
      }
      const auto end = header.find(';', v);
      std::string value(header.substr(v, end == std::string_view::npos ? std::string_view::npos : end - v));
      while (!value.empty() && value.back() == ' ') value.pop_back();
      return value;
    }
    pos += name.size();
  }
  return "";
}
}  // namespace

PartHead parse_part_head(std::string_view head) {
  PartHead part;
  while (!head.empty()) {
    const auto eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string name = lower(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (name == "content-disposition") {
        part.name = param_of(value, "name");
        // filename is set only when a filename parameter is present, so a plain field keeps an
        // empty filename.
        if (lower(value).find("filename=") != std::string::npos) part.filename = param_of(value, "filename");
      } else if (name == "content-type") {
        part.content_type = std::string(value);
      }
    }
    if (eol == std::string_view::npos) break;
    head.remove_prefix(eol + 2);
  }
  return part;
}

std::string multipart_boundary(std::string_view content_type) {
  // rfind at 0 is a starts-with test; a boundary over 200 characters comes back empty, which makes
  // parse_multipart fail.
  if (lower(content_type).rfind("multipart/form-data", 0) != 0) return "";
  std::string boundary = param_of(content_type, "boundary");
  return boundary.size() > 200 ? "" : boundary;
}

std::optional<std::vector<FormPart>> parse_multipart(std::string_view content_type, std::string_view body) {
  const std::string boundary = multipart_boundary(content_type);
  if (boundary.empty()) return std::nullopt;
  const std::string delim = "--" + boundary;
  std::vector<FormPart> parts;
  std::size_t pos = body.find(delim);
  if (pos == std::string_view::npos) return std::nullopt;
  for (;;) {
    pos += delim.size();
    if (body.substr(pos, 2) == "--") return parts;  // closing delimiter
    // Each delimiter must be followed by CRLF or by -- for the end; a body without the closing
    // delimiter yields nullopt as a whole.
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    const auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) return std::nullopt;
    FormPart part;
    PartHead head = parse_part_head(body.substr(pos, head_end - pos));
    part.name = std::move(head.name);
    part.filename = std::move(head.filename);
    part.content_type = std::move(head.content_type);
    const std::size_t data_start = head_end + 4;
    // Part data ends at the CRLF before the next delimiter, and pos is set past that CRLF so the
    // loop resumes on the delimiter itself.
    const auto next = body.find("\r\n" + delim, data_start);
    if (next == std::string_view::npos) return std::nullopt;
    part.data = std::string(body.substr(data_start, next - data_start));
    parts.push_back(std::move(part));
    pos = next + 2;
  }
}

// Chosen from the lowercased text after the last dot; an unknown or missing extension gives
// application/octet-stream.
std::string content_type_for(std::string_view filename) {
  const auto dot = filename.rfind('.');
  const std::string ext = dot == std::string_view::npos ? "" : lower(filename.substr(dot + 1));
  if (ext == "wav") return "audio/wav";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "m4a" || ext == "aac") return "audio/mp4";
  if (ext == "mp4") return "video/mp4";
  if (ext == "webm") return "video/webm";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "json") return "application/json";
  if (ext == "txt" || ext == "log") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// Accepts relative paths up to 1024 bytes whose segments are non-empty, not . or .., and free of
// backslashes and control bytes: "a/b.wav" passes, while "a//b", "a/" and "../x" fail.
bool safe_relative_path(std::string_view path) {
  if (path.empty() || path.size() > 1024 || path.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    const std::string_view seg =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    for (char c : seg) {
      if (c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<std::string> read_file(const std::string& path, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const auto size = in.tellg();
  // The size is checked before reading, so a file over max_bytes is never loaded; a failed tellg
  // or short read also gives nullopt.
  if (size < 0 || static_cast<std::size_t>(size) > max_bytes) return std::nullopt;
  in.seekg(0);
  std::string data(static_cast<std::size_t>(size), '\0');
  in.read(data.data(), size);
  if (!in) return std::nullopt;
  return data;
}

// The reply holds the path and length rather than the data; Accept-Ranges announces that
// apply_range can serve parts of it.
std::optional<HttpReply> HttpReply::from_file(const std::string& path, std::string content_type) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  HttpReply r;
  r.content_type = std::move(content_type);
  r.file = path;
  r.file_length = size;
  r.headers.emplace_back("Accept-Ranges", "bytes");
  return r;
}

// Acts only on a 200 reply with a file. With 1000 bytes, bytes=0-499 gives 206 with 500 bytes,
// bytes=500- gives 500-999, bytes=-200 gives 800-999, and an end past the file is clamped to 999.
void HttpReply::apply_range(std::string_view range) {
  if (file.empty() || status != 200 || range.rfind("bytes=", 0) != 0) return;
  range.remove_prefix(6);
  if (range.find(',') != std::string_view::npos) return;  // several ranges: the whole file instead
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) return;
  auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    return std::stoull(std::string(text));
  };
  const std::uint64_t size = file_length;
  const auto first = number(range.substr(0, dash)), last = number(range.substr(dash + 1));
  std::uint64_t from = 0, to = 0;
  if (first) {
    from = *first;
    to = last ? std::min(*last, size == 0 ? 0 : size - 1) : (size == 0 ? 0 : size - 1);
    if (last && *last < *first) return;  // malformed: ignored
  } else if (last) {                     // the last N bytes
    // A suffix of zero bytes starts at the end of the file and so gets 416 below.
    if (*last == 0) from = size;
    else from = size > *last ? size - *last : 0;
    to = size == 0 ? 0 : size - 1;
  } else {
    return;
  }
  if (from >= size) {
    status = 416;
    headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    file.clear();
    file_length = 0;
    content_type.clear();
    return;
  }
  status = 206;
  file_offset = from;
  file_length = to - from + 1;
  headers.emplace_back("Content-Range",
                       "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(size));
}

}  // namespace kelvox::backend
