// Access tokens: only a request signed with the application secret, stamped
// within five minutes of now and not seen before gets a token.
#include <gtest/gtest.h>

#include <filesystem>

#include "eval_service.hpp"
#include "test_client.hpp"
#include "test_server.hpp"
#include "token_authority.hpp"

namespace kelvox::evalsvc {
namespace {

constexpr const char* kAppId = "6f1c2a8e-3b4d-4e5f-9a7b-0c1d2e3f4a5b";
constexpr const char* kSecret = "0123456789abcdef";

// Formats a time point as decimal milliseconds since the Clock epoch, the form the token requests
// carry.
std::string stamp(Clock::time_point at) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

// Builds a correctly signed request, so a case can change one input and keep the rest valid.
TokenRequest signed_request(const std::string& secret, Clock::time_point at, const std::string& nonce,
                            const std::string& app_id = kAppId) {
  const auto timestamp = stamp(at);
  return {app_id, timestamp, nonce, sign_token_request(secret, app_id, timestamp, nonce)};
}

TEST(TokenAuthority, RefusesWhatIsNotSignedFreshlyWithTheSecret) {
  const auto now = Clock::now();
  struct Case {
    const char* name;
    TokenRequest request;
    int code;
  };
  auto tampered = signed_request(kSecret, now, "nonce0004");
  tampered.timestamp = stamp(now + std::chrono::seconds(1));  // signature no longer covers it
  // Each case has its own nonce, so no refusal can come from a replay of an earlier case. The
  // time-stamp case carries a bogus signature yet expects kMissingParameter, so format checks run
  // before the signature check.
  const Case cases[] = {
      {"wrong secret", signed_request("fedcba9876543210", now, "nonce0001"), status::kBadSignature.code},
      {"stale by six minutes", signed_request(kSecret, now - std::chrono::minutes(6), "nonce0002"),
       status::kStaleTimestamp.code},
      {"six minutes ahead", signed_request(kSecret, now + std::chrono::minutes(6), "nonce0003"),
       status::kStaleTimestamp.code},
      {"time stamp changed after signing", tampered, status::kBadSignature.code},
      {"other application", signed_request(kSecret, now, "nonce0005", "00000000-0000-0000-0000-000000000000"),
       status::kUnknownApp.code},
      {"no signature", TokenRequest{kAppId, stamp(now), "nonce0006", ""}, status::kMissingParameter.code},
      {"nonce too short", signed_request(kSecret, now, "n1"), status::kMissingParameter.code},
      {"time stamp not a number", TokenRequest{kAppId, "12a4", "nonce0007", "00"}, status::kMissingParameter.code},
  };
  // One authority and one shared now serve every case, and each case must come back as a Status,
  // never a token.
  TokenAuthority authority(kAppId, kSecret, {});
  for (const auto& c : cases) {
    const auto answer = authority.issue(c.request, now);
    ASSERT_TRUE(std::holds_alternative<Status>(answer)) << c.name;
    EXPECT_EQ(std::get<Status>(answer).code, c.code) << c.name;
  }
}

TEST(TokenAuthority, IssuesShortLivedTokensAndRefusesAReplayedNonce) {
  const auto now = Clock::now();
  TokenAuthority authority(kAppId, kSecret, {.token_ttl = std::chrono::seconds(60)});
  // Stamped four minutes before now, still inside the window, so it is accepted.
  const auto request = signed_request(kSecret, now - std::chrono::minutes(4), "nonce-one");
  const auto first = authority.issue(request, now);
  ASSERT_TRUE(std::holds_alternative<IssuedToken>(first));
  const auto token = std::get<IssuedToken>(first).token;
  EXPECT_EQ(token.size(), 48u);
  // With a 60 s lifetime the token is still valid at 59 s and refused at exactly 60 s, so a token
  // expires once issue time plus token_ttl is reached.
  EXPECT_TRUE(authority.valid(token, now + std::chrono::seconds(59)));
  EXPECT_FALSE(authority.valid(token, now + std::chrono::seconds(60)));
  EXPECT_FALSE(authority.valid("not-a-token", now));

  // The same signed request one second later is refused as a replay, even though its stamp is
  // still inside the window.
  const auto again = authority.issue(request, now + std::chrono::seconds(1));
  ASSERT_TRUE(std::holds_alternative<Status>(again));
  EXPECT_EQ(std::get<Status>(again).code, status::kReplayedNonce.code);

  // A fresh nonce is accepted right after the replay refusal, and its token differs from the
  // first.
  const auto other = authority.issue(signed_request(kSecret, now, "nonce-two"), now);
  ASSERT_TRUE(std::holds_alternative<IssuedToken>(other));
  EXPECT_NE(std::get<IssuedToken>(other).token, token);
}

TEST(TokenAuthority, AnEmptyConfiguredSecretAcceptsNothing) {
  TokenAuthority authority(kAppId, "", {});
  const auto answer = authority.issue(signed_request("", Clock::now(), "nonce0001"));
  ASSERT_TRUE(std::holds_alternative<Status>(answer));
  EXPECT_EQ(std::get<Status>(answer).code, status::kUnknownApp.code);
}

TEST(TokenEndpoint, AnswersOverHttpWithCodeAndMessage) {
  testing::TestServer server;
  // The random suffix keeps concurrent runs from sharing a directory, which is removed at the end
  // of the test.
  const auto dir = std::filesystem::temp_directory_path() / ("evalsvc-token-" + random_hex(6));
  Service service({kAppId, kSecret, dir, server.origin() + "/eval"});
  server.serve(service);

  const auto good = testing::request_token(server.port(), kAppId, kSecret, testing::now_millis(), "abcdefgh1");
  EXPECT_EQ(good.status, 200);
  const auto body = nlohmann::json::parse(good.body);
  EXPECT_EQ(body["code"], 0);
  EXPECT_EQ(body["token"].get<std::string>().size(), 48u);
  // The service reports a 600-second token lifetime when no lifetime is configured here.
  EXPECT_EQ(body["expiresIn"], 600);

  const auto wrong =
      testing::request_token(server.port(), kAppId, "ffffffffffffffff", testing::now_millis(), "abcdefgh2");
  // A bad signature maps to HTTP 401, and the body carries the status code and its message text.
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(nlohmann::json::parse(wrong.body)["code"], status::kBadSignature.code);
  EXPECT_EQ(nlohmann::json::parse(wrong.body)["message"], std::string(status::kBadSignature.message));

  // 301'000 ms is 301 s, one second beyond the five-minute (300 s) window, so the stamp counts as
  // stale.
  const auto stale =
      testing::request_token(server.port(), kAppId, kSecret, testing::now_millis() - 301'000, "abcdefgh3");
  EXPECT_EQ(stale.status, 401);
  EXPECT_EQ(nlohmann::json::parse(stale.body)["code"], status::kStaleTimestamp.code);

  // Only appId is sent, so the missing time stamp, nonce and signature give HTTP 400.
  const auto missing = testing::http_get(server.port(), "/eval/token?appId=x");
  EXPECT_EQ(missing.status, 400);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kelvox::evalsvc
