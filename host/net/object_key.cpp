/*
 * Builds upload object keys and form file names by splitting paths into components, so comparing
 * against a base folder ignores repeated separators and "." steps. components feeds strip_base,
 * which yields the steps below a base when the base's steps are a prefix of the path's.
 * join_as_text rejoins those steps with "/", forcing UTF-8 and forward slashes. The two key
 * builders join a trimmed prefix, folder steps and a name. last_name refuses names that cannot end
 * a key, so callers fall back to fixed names.
 */
#include "net/object_key.hpp"

#include <vector>

#include "core/app_paths.hpp"

namespace kelvox::net::upload {
namespace {

#ifdef _WIN32
// Windows paths as UTF-8 text; either slash separates.
std::string path_text(const std::filesystem::path& path) { return kelvox::path_to_text(path); }
// On Windows both slashes split steps; elsewhere a backslash is an ordinary byte of a name.
constexpr std::string_view kSeparators = "/\\";
#else
const std::string& path_text(const std::filesystem::path& path) { return path.native(); }
constexpr std::string_view kSeparators = "/";
#endif

bool is_separator(char c) { return kSeparators.find(c) != std::string_view::npos; }

// The path's components: a leading "/" (root) or "." is kept, empty steps and
// later "." steps are dropped.
std::vector<std::string> components(const std::filesystem::path& path) {
  const std::string text = path_text(path);
  std::vector<std::string> out;
  size_t i = 0;
  // A leading separator becomes its own "/" step, so an absolute path never matches a relative
  // base.
  if (!text.empty() && is_separator(text[0])) {
    out.emplace_back("/");
    i = 1;
  }
  // Only the very first step may stay ".". For example, "./a/./b" gives [".", "a", "b"] and
  // "//x//" gives ["/", "x"].
  bool first = out.empty();
  // Using <= makes the loop read the text after the last separator, with end set to the size.
  while (i <= text.size()) {
    size_t end = text.find_first_of(kSeparators, i);
    if (end == std::string::npos) end = text.size();
    std::string step = text.substr(i, end - i);
    if (!step.empty() && (step != "." || first)) out.push_back(std::move(step));
    first = false;
    i = end + 1;
  }
  return out;
}

bool valid_utf8(std::string_view text) { return kelvox::utf8_lossy(text) == text; }

// The steps after base, when base's steps start path's.
std::optional<std::vector<std::string>> strip_base(const std::vector<std::string>& path,
                                                   const std::vector<std::string>& base) {
  // A base longer than the path, or any differing step, means the path is not below the base. An
  // equal base yields an empty list.
  if (base.size() > path.size()) return std::nullopt;
  for (size_t i = 0; i < base.size(); ++i) {
    if (path[i] != base[i]) return std::nullopt;
  }
  return std::vector<std::string>(path.begin() + static_cast<std::ptrdiff_t>(base.size()), path.end());
}

std::string join_as_text(const std::vector<std::string>& steps) {
  std::string out;
  for (const std::string& step : steps) {
    if (!out.empty()) out += '/';
    out += step;
  }
  out = kelvox::utf8_lossy(out);
  // After lossy conversion, any backslash left inside a step becomes "/", so keys use only forward
  // slashes.
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// Empty parts are skipped, so no empty segment appears between the parts of a key.
void append_part(std::string& key, std::string_view part) {
  if (part.empty()) return;
  if (!key.empty()) key += '/';
  key += part;
}

}  // namespace

// Only outer slashes go and inner ones stay, e.g. "/exam//a/" gives "exam//a".
std::string trim_prefix(const std::optional<std::string>& key_prefix) {
  if (!key_prefix) return {};
  std::string_view p = *key_prefix;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

std::optional<std::string> last_name(const std::filesystem::path& path) {
  const auto steps = components(path);
  if (steps.empty()) return std::nullopt;
  const std::string& last = steps.back();
  // Root, "." and ".." name no file, and a name that is not valid UTF-8 cannot go into a key.
  if (last == "/" || last == "." || last == ".." || !valid_utf8(last)) return std::nullopt;
  return last;
}

std::string form_file_name(const std::filesystem::path& file) {
  return last_name(file).value_or(std::string(kFallbackFileName));
}

std::string single_file_key(const std::filesystem::path& file, const std::filesystem::path& app_data_dir,
                            const std::optional<std::string>& key_prefix) {
  auto steps = components(file);
  // Example: file /d/app/exam/a.wav with base /d/app and prefix "/p/" leaves [/, d, app, exam],
  // then [exam], giving "p/exam/a.wav".
  if (!steps.empty() && steps.back() != "/") steps.pop_back();  // now the parent's steps
  const auto below = strip_base(steps, components(app_data_dir));
  // A file outside the data folder gets no folder part. A base with no steps lets the root step
  // join as leading slashes, which the loop removes.
  std::string folder = below ? join_as_text(*below) : std::string();
  while (!folder.empty() && folder.front() == '/') folder.erase(0, 1);

  std::string key;
  append_part(key, trim_prefix(key_prefix));
  append_part(key, folder);
  append_part(key, form_file_name(file));
  return key;
}

std::string folder_file_key(const std::filesystem::path& directory, const std::filesystem::path& file,
                            const std::optional<std::string>& key_prefix) {
  // Example: directory /rec/day1, file /rec/day1/s/a.wav and no prefix give "day1/s/a.wav".
  const std::string directory_name = last_name(directory).value_or(std::string(kFallbackDirectoryName));
  const auto all = components(file);
  const auto below = strip_base(all, components(directory));
  const std::string relative = join_as_text(below ? *below : all);

  std::string key = trim_prefix(key_prefix);
  if (!key.empty()) key += '/';
  key += directory_name;
  key += '/';
  key += relative;
  return key;
}

}  // namespace kelvox::net::upload
