/*
 * Issues and checks short-lived access tokens for clients that prove they know the application
 * secret by an HMAC over appId, timestamp and nonce. issue runs its checks from cheapest to
 * dearest: missing fields, the app id, the syntax of timestamp and nonce, the HMAC comparison,
 * then clock skew. Only after all of these does it take the mutex to consult and update the shared
 * nonce and token maps. valid and owner read the same token map under that mutex. prune runs on
 * every issue and drops expired tokens and nonces, so the capacity limits count only live entries.
 */
#include "token_authority.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace kelvox::evalsvc {

namespace {

std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High nibble first, then low, so byte 0xa5 becomes "a5" and the output is always 2 * size
    // lower-case characters.
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

bool valid_nonce(std::string_view nonce) {
  // Bounds are inclusive: 8 and 64 characters pass, 7 and 65 fail.
  if (nonce.size() < 8 || nonce.size() > 64) return false;
  return std::all_of(nonce.begin(), nonce.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::optional<std::int64_t> parse_millis(std::string_view text) {
  // At most fifteen digits keeps the value below 10^15 ms, far inside int64, so the later
  // time_point arithmetic stays in range.
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "123x". from_chars accepts a leading '-', so
  // negative values are refused explicitly. A leading '+' is not parsed and fails through ec.
  if (ec != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

bool same_text(std::string_view a, std::string_view b) {
  // Unequal lengths are refused before the comparison. Equal-length inputs go through
  // CRYPTO_memcmp, whose running time does not depend on where the bytes differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string sign_token_request(std::string_view secret, std::string_view app_id, std::string_view timestamp,
                               std::string_view nonce) {
  std::string message;
  // The three fields are joined with no separator. A client must sign exactly this concatenation.
  message.append(app_id).append(timestamp).append(nonce);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length)) {
    // HMAC returns null on failure, which is turned into an exception rather than returning an
    // empty signature.
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  // SHA-256 yields 32 bytes, so a signature is 64 hex characters.
  return to_hex(digest, length);
}

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  // RAND_bytes returns 1 only on success. Any other value means no secure bytes were produced.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no secure random bytes available");
  }
  return to_hex(reinterpret_cast<const unsigned char*>(raw.data()), bytes);
}

TokenAuthority::TokenAuthority(std::string app_id, std::string app_secret, Limits limits)
    : app_id_(std::move(app_id)), app_secret_(std::move(app_secret)), limits_(limits) {}

std::variant<IssuedToken, Status> TokenAuthority::issue(const TokenRequest& request, Clock::time_point now,
                                                        const std::string& owner) {
  // An empty field is reported before the app id or secret is looked at.
  if (request.app_id.empty() || request.timestamp.empty() || request.nonce.empty() || request.signature.empty()) {
    return status::kMissingParameter;
  }
  // An empty configured secret would make every signature guessable: refuse all.
  if (app_secret_.empty() || !same_text(request.app_id, app_id_)) return status::kUnknownApp;
  const auto millis = parse_millis(request.timestamp);
  // A malformed timestamp or nonce is reported the same way as a missing one, and is caught before
  // the HMAC is computed.
  if (!millis || !valid_nonce(request.nonce)) return status::kMissingParameter;
  const auto expected = sign_token_request(app_secret_, request.app_id, request.timestamp, request.nonce);
  // The comparison is on the text itself, so a signature in upper-case hex does not match.
  if (!same_text(expected, request.signature)) return status::kBadSignature;

  const auto stamped = Clock::time_point(std::chrono::milliseconds(*millis));
  // The skew is the absolute difference, so it is symmetric. With a 5 minute limit, a stamp 4
  // minutes ahead of now passes and one 6 minutes behind fails.
  const auto skew = stamped > now ? stamped - now : now - stamped;
  if (skew > limits_.max_skew) return status::kStaleTimestamp;

  std::lock_guard lock(mutex_);
  // Pruning first means expired nonces and tokens neither trigger a replay refusal nor count
  // toward the capacity check below.
  prune(now);
  // A nonce is remembered until its time stamp can no longer pass the skew check.
  if (nonces_.contains(request.nonce)) return status::kReplayedNonce;
  // This runs after the replay check, so a replayed nonce is reported as a replay even when the
  // store is full. A Busy refusal records no nonce.
  if (nonces_.size() >= limits_.max_remembered_nonces || tokens_.size() >= limits_.max_live_tokens) {
    return status::kBusy;
  }
  // Forget time is stamp + max_skew. For a stamp T and a 5 minute skew, the nonce is kept until
  // T+5min; after that, the same stamp already fails the skew check above.
  nonces_.emplace(request.nonce, stamped + limits_.max_skew);
  // Keeping max - 1 leaves room for the token issued next. With the default of 3, the fourth issue
  // for one owner retires the owner's oldest token. Tokens with an empty owner are never retired
  // this way.
  if (!owner.empty()) retire_oldest_beyond(owner, limits_.max_tokens_per_owner - 1);
  // 24 random bytes give a 48-character token.
  IssuedToken issued{random_hex(24), limits_.token_ttl};
  tokens_.emplace(issued.token, Live{now + limits_.token_ttl, owner});
  return issued;
}

bool TokenAuthority::valid(std::string_view token, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = tokens_.find(std::string(token));
  if (found == tokens_.end()) return false;
  // An expired token is erased here, on lookup, as well as in prune.
  if (found->second.expiry <= now) {
    tokens_.erase(found);
    return false;
  }
  return true;
}

std::string TokenAuthority::owner(std::string_view token, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = tokens_.find(std::string(token));
  // An expired token yields "" just like an unknown or ownerless one, and is not erased here.
  if (found == tokens_.end() || found->second.expiry <= now) return {};
  return found->second.owner;
}

void TokenAuthority::retire_oldest_beyond(const std::string& owner, std::size_t keep) {
  // Erasing one element of an unordered_map invalidates only iterators to that element, so the
  // remaining collected iterators stay usable in the erase loop.
  std::vector<std::unordered_map<std::string, Live>::iterator> owned;
  for (auto it = tokens_.begin(); it != tokens_.end(); ++it)
    if (it->second.owner == owner) owned.push_back(it);
  if (owned.size() <= keep) return;
  // Every token gets the same ttl, so the earliest expiry is the earliest-issued token.
  std::sort(owned.begin(), owned.end(),
            [](const auto& a, const auto& b) { return a->second.expiry < b->second.expiry; });
  // Erases the first owned.size() - keep entries. For example, with 3 owned and keep 2, only
  // owned[0] goes.
  for (std::size_t i = 0; i + keep < owned.size(); ++i) tokens_.erase(owned[i]);
}

void TokenAuthority::prune(Clock::time_point now) {
  // A token or nonce whose time equals now counts as expired, matching the <= test in valid.
  std::erase_if(tokens_, [now](const auto& entry) { return entry.second.expiry <= now; });
  std::erase_if(nonces_, [now](const auto& entry) { return entry.second <= now; });
}

}  // namespace kelvox::evalsvc
