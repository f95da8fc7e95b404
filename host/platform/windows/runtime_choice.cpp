/*
 * Picks the browser runtime library for the embedded web view. A fixed-version folder, when given,
 * is the only candidate. Otherwise installed folders are tried in the given order, and the first
 * whose name parses as a version, is at least the minimum and holds the library wins. Each refusal
 * reason is collected so the failure can name them all. File checks go through the given
 * predicate.
 */
#include "platform/windows/runtime_choice.hpp"

#include <charconv>

#include "platform/windows/webview2_abi.hpp"

namespace kelvox::platform::windows {

// Accepts exactly as many dot-separated numbers as RuntimeVersion holds, with nothing before,
// between or after them. For example, "120.0.2210.91" parses, while "120.0" and "120.0.2210.91a"
// do not.
std::optional<RuntimeVersion> parse_runtime_version(std::string_view text) {
  RuntimeVersion version{};
  size_t part = 0;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (part < version.size()) {
    const auto [next, ec] = std::from_chars(at, end, version[part]);
    if (ec != std::errc() || next == at) return std::nullopt;
    at = next;
    ++part;
    if (part < version.size()) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
  }
  if (at != end) return std::nullopt;
  return version;
}

std::filesystem::path runtime_dll(const std::filesystem::path& folder) {
  return folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
}

Result<RuntimeChoice> choose_runtime(const RuntimeCandidates& candidates,
                                     const std::function<bool(const std::filesystem::path&)>& file_exists) {
  // A fixed folder never falls back to the installed runtimes, even when its library is missing.
  if (candidates.fixed_folder) {
    const auto dll = runtime_dll(*candidates.fixed_folder);
    if (!file_exists(dll)) return fail("the fixed-version runtime folder has no " + dll.generic_string());
    return RuntimeChoice{dll, webview2::kRuntimeFixedVersion, {}};
  }
  std::string refused;
  for (const auto& folder : candidates.installed_folders) {
    // The folder's last part is the runtime's version ("…\120.0.2210.91").
    const std::filesystem::path trimmed = folder.has_filename() ? folder : folder.parent_path();
    const std::string name = trimmed.filename().string();
    const auto version = parse_runtime_version(name);
    if (!version) {
      refused += (refused.empty() ? "" : "; ") + trimmed.generic_string() + " names no version";
      continue;
    }
    if (*version < kMinimumRuntime) {
      refused += (refused.empty() ? "" : "; ") + ("version " + name + " is older than 86.0.616.0");
      continue;
    }
    const auto dll = runtime_dll(trimmed);
    if (!file_exists(dll)) {
      refused += (refused.empty() ? "" : "; ") + dll.generic_string() + " is missing";
      continue;
    }
    return RuntimeChoice{dll, webview2::kRuntimeEvergreen, name};
  }
  // An empty refused means there were no candidates at all.
  if (refused.empty()) return fail("no browser runtime is installed");
  return fail("no usable browser runtime: " + refused);
}

}  // namespace kelvox::platform::windows
