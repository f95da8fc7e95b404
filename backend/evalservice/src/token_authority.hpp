// Access tokens for the speech kit. The kit proves it knows the application
// secret by an HMAC-SHA256 over appId + timestamp + nonce; the secret itself
// never travels. A request is refused when the signature is wrong, the time
// stamp is more than the allowed skew away from now, or the nonce was already
// used within that window. Tokens are random and short-lived.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "protocol.hpp"

namespace kelvox::evalsvc {

using Clock = std::chrono::system_clock;

struct TokenRequest {
  std::string app_id;
  std::string timestamp;  // milliseconds since the Unix epoch, decimal
  std::string nonce;      // 8..64 characters of [A-Za-z0-9_-]
  std::string signature;  // lower-case hex HMAC-SHA256
};

struct IssuedToken {
  std::string token;
  std::chrono::seconds expires_in;
};

// Lower-case hex HMAC-SHA256(secret, app_id + timestamp + nonce).
std::string sign_token_request(std::string_view secret, std::string_view app_id, std::string_view timestamp,
                               std::string_view nonce);

// 2 * bytes lower-case hex characters from the system's secure generator.
std::string random_hex(std::size_t bytes);

class TokenAuthority {
 public:
  struct Limits {
    std::chrono::seconds token_ttl{600};
    std::chrono::milliseconds max_skew{std::chrono::minutes(5)};
    std::size_t max_live_tokens = 10000;
    std::size_t max_remembered_nonces = 100000;
    // Live tokens of one owner; issuing another retires the oldest, so one
    // learner never holds more of the store than this.
    std::size_t max_tokens_per_owner = 3;
  };

  TokenAuthority(std::string app_id, std::string app_secret, Limits limits);

  // `owner` names whom the token is for ("" for none; the kit's own requests).
  std::variant<IssuedToken, Status> issue(const TokenRequest& request, Clock::time_point now = Clock::now(),
                                          const std::string& owner = {});
  bool valid(std::string_view token, Clock::time_point now = Clock::now());
  // The owner a live token was issued for; "" for none or an unknown token.
  std::string owner(std::string_view token, Clock::time_point now = Clock::now());

 private:
  void prune(Clock::time_point now);
  void retire_oldest_beyond(const std::string& owner, std::size_t keep);

  std::string app_id_;
  std::string app_secret_;
  Limits limits_;
  std::mutex mutex_;
  struct Live {
    Clock::time_point expiry;
    std::string owner;
  };
  std::unordered_map<std::string, Live> tokens_;
  std::map<std::string, Clock::time_point> nonces_;  // nonce → forget after
};

}  // namespace kelvox::evalsvc
