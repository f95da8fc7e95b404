/*
 * Turns a WinHTTP or system failure code into a readable cause. A fixed table names the common
 * WinHTTP failures. Other codes in the WinHTTP range get only their number. Anything else goes to
 * the system's own message text.
 */
#include "net/winhttp_errors.hpp"

#include <winhttp.h>

#include <string_view>

#include "core/windows_text.hpp"

namespace kelvox::net {
namespace {

// Returns an empty view for codes not listed here, which tells cause_of to try the next rule.
std::string_view known_cause(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "The connection with the server was reset or terminated";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server response could not be parsed";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "The operation was canceled";
    case ERROR_WINHTTP_INVALID_URL: return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "The URL does not use a recognized protocol";
    case ERROR_WINHTTP_REDIRECT_FAILED: return "The redirection failed";
    case ERROR_WINHTTP_SECURE_FAILURE: return "A security error occurred";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "The TLS handshake with the server failed";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "The server certificate's name does not match the host";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "The server certificate has expired or is not yet valid";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "The server certificate is signed by an unknown authority";
    case ERROR_WINHTTP_HEADER_COUNT_EXCEEDED: return "The response has too many headers";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return "The response head is too large";
    default: return {};
  }
}

}  // namespace

// WinHTTP's codes have no system message everywhere (Wine has none), so the
// common ones are named here; the code always follows.
std::string cause_of(DWORD code) {
  const std::string_view known = known_cause(code);
  // For example, ERROR_WINHTTP_CANNOT_CONNECT gives "A connection with the server could not be
  // established (WinHTTP error 12029)".
  if (!known.empty()) return std::string(known) + " (WinHTTP error " + std::to_string(code) + ")";
  // Unlisted WinHTTP codes are not sent to the system message lookup, since that lookup may have
  // no text for them.
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) return "WinHTTP error " + std::to_string(code);
  // Codes outside the WinHTTP range are ordinary system errors, described by
  // windows_text::error_text.
  return windows_text::error_text(code);
}

}  // namespace kelvox::net
