// Everything the server answers apart from the evaluation service: the API
// under /pcapi, object storage under /storage, media under /media and the
// update manifest. The network layer hands requests in and writes replies out.
#pragma once

#include "api.hpp"
#include "http.hpp"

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

}  // namespace kelvox::backend
