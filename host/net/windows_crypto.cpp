#include "net/windows_crypto.hpp"

// Windows headers in the order they need: windows.h (winsock2.h before it) first.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
// clang-format on

namespace kelvox::net::windows_crypto {
namespace {

// Algorithm providers are opened once per process and kept: opening one is
// the expensive step, and a provider serves every thread.
BCRYPT_ALG_HANDLE open_provider(const wchar_t* algorithm, ULONG flags) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, flags))) return nullptr;
  return handle;
}

// One hash (or HMAC when a key is given) over the whole message; empty when
// the system cannot give it.
std::string digest(BCRYPT_ALG_HANDLE algorithm, std::size_t size, std::string_view key, std::string_view message) {
  if (algorithm == nullptr) return {};
  BCRYPT_HASH_HANDLE hash = nullptr;
  auto* secret = reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, key.empty() ? nullptr : secret,
                                         static_cast<ULONG>(key.size()), 0))) {
    return {};
  }
  std::string out(size, '\0');
  const bool ok =
      BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
                                      static_cast<ULONG>(message.size()), 0)) &&
      BCRYPT_SUCCESS(::BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(size), 0));
  ::BCryptDestroyHash(hash);
  return ok ? out : std::string();
}

}  // namespace

std::string hmac_sha1(std::string_view key, std::string_view message) {
  static const BCRYPT_ALG_HANDLE provider = open_provider(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return digest(provider, 20, key, message);
}

std::string sha256(std::string_view data) {
  static const BCRYPT_ALG_HANDLE provider = open_provider(BCRYPT_SHA256_ALGORITHM, 0);
  return digest(provider, 32, {}, data);
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(count),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return {};
  }
  return out;
}

std::string base64(std::string_view bytes) {
  if (bytes.empty()) return {};
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  DWORD size = 0;
  if (!::CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), kFlags, nullptr, &size)) return {};
  std::string out(size, '\0');
  if (!::CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), kFlags, out.data(), &size)) return {};
  out.resize(size);  // without the terminating NUL
  return out;
}

}  // namespace kelvox::net::windows_crypto
