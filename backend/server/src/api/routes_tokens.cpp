// Short-lived credentials for a signed-in learner, so that no secret ever sits
// in the page: an evaluation access token (asked of the evaluation service
// with the application secret, here on the server) and an object-storage
// upload token limited to the bucket, 15 minutes, new keys and audio files.
// Both are rate-limited per learner.
#include "http/frontend.hpp"

namespace kelvox::backend {
namespace {

namespace text {
constexpr const char* kTooMany = "请求过于频繁，请稍后再试";
constexpr const char* kEvalUnavailable = "评测服务暂不可用";
constexpr const char* kStorageUnavailable = "存储服务暂不可用";
}  // namespace text

constexpr int kTooManyCode = 429;
constexpr int kUnavailableCode = 503;

TokenIssuing& issuing(Call& c) {
  if (!c.app.tokens) throw ApiError(kUnavailableCode, text::kEvalUnavailable);
  return *c.app.tokens;
}

Json eval_token(Call& c) {
  auto& tokens = issuing(c);
  if (!tokens.eval_limit.allow(c.user())) throw ApiError(kTooManyCode, text::kTooMany);
  // The token is the learner's: the service keeps their attempts' results for their judge.
  const auto issued = tokens.eval ? tokens.eval(c.user()) : std::nullopt;
  if (!issued) throw ApiError(kUnavailableCode, text::kEvalUnavailable);
  return ok({{"token", issued->token}, {"expiresIn", issued->expires_in}});
}

Json upload_token(Call& c) {
  auto& tokens = issuing(c);
  if (!tokens.upload_limit.allow(c.user())) throw ApiError(kTooManyCode, text::kTooMany);
  const auto& secrets = c.app.config.secrets;
  if (secrets.storage_access_key.empty() || secrets.storage_secret_key.empty())
    throw ApiError(kUnavailableCode, text::kStorageUnavailable);
  UploadGrant grant;
  grant.owner = c.user();  // what the learner stores is counted against their daily quota
  const std::int64_t deadline = now_seconds() + grant.lifetime_seconds;
  return ok({{"uploadToken", make_upload_token(secrets.storage_access_key, secrets.storage_secret_key,
                                               c.app.config.bucket, deadline, grant)},
             {"bucket", c.app.config.bucket},
             {"uploadHost", c.app.config.public_origin + "/storage/upload"},
             {"deadline", deadline}});
}

}  // namespace

void add_token_routes(Routes& r) {
  r.add("/speech/eval_token", Access::session, eval_token);
  r.add("/storage/upload_token", Access::session, upload_token);
}

}  // namespace kelvox::backend
