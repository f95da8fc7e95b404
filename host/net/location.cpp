/*
 * Resolves a redirect's Location against the request's URL. split strips the fragment and breaks a
 * URL into scheme, authority, path and query, remove_dot_segments normalizes a path, and join
 * reassembles the pieces. resolve_location chooses its case from the reference's shape: absolute,
 * "//" network path, empty, query only, absolute path or relative path.
 */
#include "net/location.hpp"

#include <vector>

namespace kelvox::net {
namespace {

struct Parts {
  std::string scheme;     // without ":"
  std::string authority;  // without "//"
  std::string path;
  std::string query;  // with "?" when present
};

std::string_view without_fragment(std::string_view ref) {
  const size_t hash = ref.find('#');
  return hash == std::string_view::npos ? ref : ref.substr(0, hash);
}

Parts split(std::string_view url) {
  Parts parts;
  url = without_fragment(url);
  const size_t colon = url.find(':');
  parts.scheme = std::string(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t end = rest.find_first_of("/?");
    parts.authority = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  const size_t question = rest.find('?');
  parts.path = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) parts.query = std::string(rest.substr(question));
  return parts;
}

// RFC 3986 5.2.4: "." and ".." steps leave the path.
std::string remove_dot_segments(std::string_view path) {
  // Walks the steps between slashes. For example, "/a/b/.." pushes a and b, then pops b, and
  // yields "/a/".
  std::vector<std::string_view> out;
  const bool absolute = !path.empty() && path.front() == '/';
  if (absolute) path.remove_prefix(1);
  bool trailing = false;
  while (true) {
    const size_t slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (step == ".") {
      trailing = last;
    } else if (step == "..") {
      // A ".." above the root is dropped, so "/../x" becomes "/x".
      if (!out.empty()) out.pop_back();
      trailing = last;
    } else {
      out.push_back(step);
      trailing = false;
    }
    if (last) break;
    path.remove_prefix(slash + 1);
  }
  std::string joined = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) joined += '/';
    joined += out[i];
  }
  // A final "." or ".." names a directory, so the result keeps a trailing slash.
  if (trailing && (joined.empty() || joined.back() != '/')) joined += '/';
  return joined;
}

std::string join(const Parts& p) { return p.scheme + "://" + p.authority + (p.path.empty() ? "/" : p.path) + p.query; }

}  // namespace

std::optional<std::size_t> scheme_length(std::string_view url) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (url.empty() || !alpha(url[0])) return std::nullopt;
  for (std::size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return i;
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  return std::nullopt;
}

std::string resolve_location(std::string_view base, std::string_view location) {
  location = without_fragment(location);
  // An absolute reference ignores the base; only its dot steps are removed.
  if (scheme_length(location)) {
    Parts target = split(location);
    target.path = remove_dot_segments(target.path);
    return join(target);
  }
  Parts target = split(base);
  // A network-path reference takes just the base's scheme and is returned without splitting or
  // path normalization.
  if (location.substr(0, 2) == "//") return target.scheme + ":" + std::string(location);
  // An empty reference, or one that was only a fragment, gives the base without its fragment.
  if (location.empty()) return join(target);
  const size_t question = location.find('?');
  const std::string_view ref_path = location.substr(0, question);
  const std::string ref_query = question == std::string_view::npos ? "" : std::string(location.substr(question));
  // A query-only reference keeps the base's path and replaces only its query.
  if (ref_path.empty()) {  // "?query" only
    target.query = ref_query;
    return join(target);
  }
  if (ref_path.front() == '/') {
    target.path = remove_dot_segments(ref_path);
  } else {
    const size_t slash = target.path.rfind('/');
    // Merges with the base's directory: base path "/a/b" with "c/../d" gives "/a/c/../d", which
    // normalizes to "/a/d". A base with no "/" in its path uses "/".
    const std::string directory = slash == std::string::npos ? "/" : target.path.substr(0, slash + 1);
    target.path = remove_dot_segments(directory + std::string(ref_path));
  }
  target.query = ref_query;
  return join(target);
}

}  // namespace kelvox::net
