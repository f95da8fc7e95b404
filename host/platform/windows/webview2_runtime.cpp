/*
 * Reads the two sources choose_runtime weighs: one environment variable, and one registry value
 * under each of two roots in order. It then loads the chosen DLL and looks up its creation export.
 * Both readers return nothing rather than an empty string, so an unset or blank source never
 * becomes a candidate.
 */
#include "platform/windows/webview2_runtime.hpp"

#include "core/windows_text.hpp"

namespace kelvox::platform::windows {
namespace {

std::optional<std::wstring> registry_text(HKEY root, const wchar_t* key, const wchar_t* value) {
  HKEY opened = nullptr;
  // KEY_WOW64_32KEY reads the 32-bit registry view whether this process is 32- or 64-bit.
  if (::RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  DWORD bytes = 0;
  std::optional<std::wstring> text;
  // The first call only sizes the value; data is read only when it is REG_SZ and holds at least
  // one wide character.
  if (::RegQueryValueExW(opened, value, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_SZ &&
      bytes >= sizeof(wchar_t)) {
    std::wstring buffer(bytes / sizeof(wchar_t), L'\0');
    if (::RegQueryValueExW(opened, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) ==
        ERROR_SUCCESS) {
      // The second call reports the bytes it actually wrote, which can differ from the first if
      // the value changed. Trailing NULs are dropped whether stored or not, so a value made only
      // of NULs gives nothing.
      buffer.resize(bytes / sizeof(wchar_t));
      while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
      if (!buffer.empty()) text = std::move(buffer);
    }
  }
  ::RegCloseKey(opened);
  return text;
}

std::optional<std::wstring> environment_text(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  // The size includes the terminating NUL: 0 means unset and 1 means set but empty.
  if (size <= 1) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD written = ::GetEnvironmentVariableW(name, value.data(), size);
  // Success returns the length without the NUL; a count of size or more means the value grew
  // between the two calls.
  if (written == 0 || written >= size) return std::nullopt;
  value.resize(written);
  return value;
}

}  // namespace

RuntimeCandidates read_runtime_candidates() {
  RuntimeCandidates candidates;
  if (auto fixed = environment_text(kFixedFolderVariable)) candidates.fixed_folder = std::filesystem::path(*fixed);
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    if (auto folder = registry_text(root, kRuntimeClientStateKey, kRuntimeFolderValue)) {
      candidates.installed_folders.emplace_back(*folder);
    }
  }
  return candidates;
}

Result<LoadedRuntime> load_runtime() {
  auto choice = choose_runtime(read_runtime_candidates(), [](const std::filesystem::path& file) {
    std::error_code ec;
    // The error_code overload makes an unreadable path count as absent instead of throwing.
    return std::filesystem::is_regular_file(file, ec);
  });
  if (!choice) return fail(choice.error());
  HMODULE module = ::LoadLibraryW(choice.value().dll.c_str());
  if (module == nullptr) {
    return fail("the browser runtime " + windows_text::narrow(choice.value().dll.wstring()) +
                " could not be loaded (error " + std::to_string(::GetLastError()) + ")");
  }
  auto entry = reinterpret_cast<webview2::CreateEnvironmentFn>(
      reinterpret_cast<void*>(::GetProcAddress(module, webview2::kCreateEnvironmentExport)));
  if (entry == nullptr) {
    return fail("the browser runtime " + windows_text::narrow(choice.value().dll.wstring()) + " has no " +
                webview2::kCreateEnvironmentExport);
  }
  return LoadedRuntime{std::move(choice).value(), entry};
}

}  // namespace kelvox::platform::windows
