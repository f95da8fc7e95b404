/*
 * Splits a UTF-8 http(s) URL into the host, port, TLS flag and path that WinHttpConnect and
 * WinHttpOpenRequest take.
 */
#include "net/winhttp_parts.hpp"

#include "core/windows_text.hpp"

namespace kelvox::net {

std::optional<Target> crack(const std::string& url, DWORD& error) {
  const std::wstring wide = windows_text::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 makes WinHttpCrackUrl point into `wide` instead of copying, so the parts are
  // copied out below while `wide` still lives.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    error = GetLastError();
    return std::nullopt;
  }
  Target target;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query is kept on the path, because it is sent as part of the request target.
  if (parts.lpszExtraInfo != nullptr) target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // The fragment is cut off, since it is never sent to the server.
  const size_t hash = target.path.find(L'#');
  if (hash != std::wstring::npos) target.path.resize(hash);
  if (target.path.empty()) target.path = L"/";
  return target;
}

}  // namespace kelvox::net
