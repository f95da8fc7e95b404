// Everything the server answers apart from the evaluation service: the API
// under /pcapi, object storage under /storage, media under /media and the
// update manifest. The network layer hands requests in and writes replies out.
#pragma once

#include "api/api.hpp"
#include "http/http.hpp"

namespace kelvox::backend {

HttpReply handle_api(App& app, const Routes& routes, const HttpRequest& req);
HttpReply handle_storage(App& app, const HttpRequest& req);
HttpReply handle_media(App& app, const HttpRequest& req);
HttpReply handle_update_manifest(App& app, const HttpRequest& req);

// Everything under /storage/ and /media/ that the server routes by prefix.
HttpReply handle_request(App& app, const Routes& routes, const HttpRequest& req);

// CORS: loopback http(s) origins (the development server, direct browser use)
// and the app's own custom scheme.
bool allowed_origin(std::string_view origin);

// Requests that do expensive work run in their own lanes, so a flood of them
// waits behind itself instead of every route.
enum class Lane { general, password, judge };
Lane lane_for(std::string_view path);

// Largest body accepted for a target (uploads are larger than API calls).
std::size_t body_limit_for(std::string_view target);

// Object-storage upload token check (access key, HMAC-SHA1 sign, deadline, scope).
enum class TokenCheck { ok, malformed, unknown_key, bad_sign, expired, wrong_scope };
TokenCheck check_upload_token(std::string_view token, std::string_view access_key, std::string_view secret_key,
                              std::string_view bucket, std::int64_t now);

// The put policy the backend grants a learner's recording upload.
struct UploadGrant {
  std::int64_t lifetime_seconds = 15 * 60;  // never longer: the token lives in a page
  std::int64_t size_limit = 32LL << 20;     // a 3-minute answer is under 6 MB
  std::string mime_limit = "audio/wav;audio/x-wav;audio/wave;audio/mp4;audio/mpeg;audio/ogg;audio/webm";
  // The learner the stored objects belong to (the policy's signed endUser); 0 for none.
  std::int64_t owner = 0;
};

// access key ":" urlsafe-Base64(HMAC-SHA1(secret, encoded policy)) ":" encoded policy,
// with scope = bucket, insertOnly, fsizeLimit, mimeLimit and, for a learner,
// endUser (the learner id as text).
std::string make_upload_token(std::string_view access_key, std::string_view secret_key, std::string_view bucket,
                              std::int64_t deadline, const UploadGrant& grant);

// The decoded put policy of a token (assumes check_upload_token said ok).
Json upload_policy(std::string_view token);

// Media type recognised from a file's first bytes ("application/octet-stream" when unknown).
std::string sniff_media_type(std::string_view bytes);

// Whether a media type is allowed by a mimeLimit list ("a/b;c/*"); an empty list allows all.
bool mime_allowed(std::string_view limit, std::string_view type);

}  // namespace kelvox::backend
