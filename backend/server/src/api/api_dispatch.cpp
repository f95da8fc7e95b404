// /pcapi: envelope, session check, request fields and error mapping.
#include <cstdio>

#include <json_depth.hpp>

#include "api/accounts.hpp"
#include "http/frontend.hpp"
#include "objects/storage_upload.hpp"

namespace kelvox::backend {
namespace {

namespace text {
// Client-facing texts carried in the envelope's msg field.
constexpr const char* kNotFound = "接口不存在";
constexpr const char* kSessionExpired = "登录已过期，请重新登录";
constexpr const char* kBadBody = "请求数据格式错误";
constexpr const char* kTooDeep = "请求数据嵌套层级过深";
constexpr const char* kServerError = "服务器繁忙，请稍后重试";
}  // namespace text

// Prefers "Authorization: Bearer <token>", with the scheme word in either capitalisation;
// otherwise returns the raw token header, which may be empty.
std::string bearer_token(const HttpRequest& req) {
  std::string auth = req.header("authorization");
  // The size test needs at least one character after the seven-character prefix, so a bare "Bearer
  // " falls through to the token header.
  if (auth.size() > 7 && (auth.rfind("Bearer ", 0) == 0 || auth.rfind("bearer ", 0) == 0)) return auth.substr(7);
  return req.header("token");
}

}  // namespace

HttpReply handle_api(App& app, const Routes& routes, const HttpRequest& req) {
  // handle_request only sends paths equal to "/pcapi" or starting with "/pcapi/", so sub is "" or,
  // for example, "/pc_user/login".
  const std::string sub = req.path.substr(std::string("/pcapi").size());
  const Route* route = routes.find(sub);
  if (!route) return HttpReply::json(404, envelope(404, text::kNotFound, nullptr));

  Call call{app, sub, Json::object(), std::nullopt, std::nullopt, bearer_token(req), req.remote};
  // Query values go in first, so a body field with the same name overwrites them.
  for (const auto& [k, v] : req.query) call.params[k] = v;
  const std::string ct = req.header("content-type");
  if (ct.rfind("multipart/form-data", 0) == 0) {
    auto parts = parse_multipart(ct, req.body);
    // A malformed body gets HTTP 200 with envelope code 0, the same code handlers use for
    // refusals; only too-deep nesting gets HTTP 400.
    if (!parts) return HttpReply::json(200, envelope(0, text::kBadBody, nullptr));
    for (auto& p : *parts) {
      if (p.filename) {
        // Only a file part named "file" becomes the upload, and a later one replaces an earlier
        // one; other file parts are dropped.
        if (p.name == "file") call.file = Upload{*p.filename, p.content_type, std::move(p.data)};
      } else {
        call.params[p.name] = p.data;
      }
    }
  } else if (!req.body.empty()) {
    auto parsed = parse_bounded_json(req.body);
    if (parsed.outcome == JsonParse::too_deep) return HttpReply::json(400, envelope(400, text::kTooDeep, nullptr));
    Json& body = parsed.value;
    // Array and scalar bodies are refused, while a literal null body is accepted as carrying no
    // fields.
    if (parsed.outcome != JsonParse::ok || !(body.is_object() || body.is_null()))
      return HttpReply::json(200, envelope(0, text::kBadBody, nullptr));
    if (body.is_object())
      for (auto& [k, v] : body.items()) call.params[k] = v;
  }

  try {
    // The session is checked after the body is parsed, so a bad body is reported before an expired
    // session. Expiry comes back as HTTP 200 with envelope code 401.
    if (route->access == Access::session) {
      call.user_id = session_user(app, call.token);
      if (!call.user_id) return HttpReply::json(200, envelope(401, text::kSessionExpired, nullptr));
    }
    return HttpReply::json(200, route->handler(call));
  } catch (const ApiError& e) {
    return HttpReply::json(200, envelope(e.code, e.what(), nullptr));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error %s: %s\n", sub.c_str(), e.what());
    return HttpReply::json(500, envelope(500, text::kServerError, nullptr));
  }
}

HttpReply handle_request(App& app, const Routes& routes, const HttpRequest& req) {
  const std::string& p = req.path;
  if (p == "/pcapi" || p.rfind("/pcapi/", 0) == 0) return handle_api(app, routes, req);
  if (p.rfind("/storage/", 0) == 0) return handle_storage(app, req);
  if (p.rfind("/media/", 0) == 0) return handle_media(app, req);
  if (p == "/api/version/latest") return handle_update_manifest(app, req);
  // This fallback reply is plain JSON, not the envelope.
  return HttpReply::json(404, {{"error", "not found"}});
}

bool allowed_origin(std::string_view origin) {
  auto strip_port = [](std::string_view rest) {
    // rest is host[:port] with nothing after it
    if (!rest.empty() && rest.front() == '[') {
      const auto end = rest.find(']');
      // An empty view matches no allowed host, so it means rejection.
      if (end == std::string_view::npos) return std::string_view();
      const auto after = rest.substr(end + 1);
      if (!after.empty() && (after.front() != ':' || after.size() < 2 ||
                             after.substr(1).find_first_not_of("0123456789") != std::string_view::npos))
        return std::string_view();
      return rest.substr(0, end + 1);
    }
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return rest;
    const auto port = rest.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return std::string_view();
    return rest.substr(0, colon);
  };
  for (std::string_view scheme : {"http://", "https://"}) {
    if (origin.rfind(scheme, 0) == 0) {
      const auto host = strip_port(origin.substr(scheme.size()));
      return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "kelvox.localhost";
    }
  }
  // The app's own scheme (its origin is "kelvox://<host>").
  return origin.rfind("kelvox://", 0) == 0 && origin.find_first_of(" \r\n/", 9) == std::string_view::npos;
}

// Paths are compared exactly, so a trailing slash or any other variation falls to the general
// lane.
Lane lane_for(std::string_view path) {
  static constexpr std::string_view kPassword[] = {"/pcapi/pc_user/login", "/pcapi/pc_user/register",
                                                   "/pcapi/pc_user/resetPwd", "/pcapi/pc_user/changePwd",
                                                   "/pcapi/pc_user/changeMobile"};
  static constexpr std::string_view kJudge[] = {
      "/pcapi/test_paper/recordSubmit",  "/pcapi/test_paper/renewRecordDetail",
      "/pcapi/test_paper/followReading", "/pcapi/test_paper/fallibleReading",
      "/pcapi/special/submit",           "/pcapi/pc_train/submitBatch"};
  for (auto p : kPassword)
    if (path == p) return Lane::password;
  for (auto p : kJudge)
    if (path == p) return Lane::judge;
  return Lane::general;
}

std::size_t body_limit_for(std::string_view target) {
  // Prefix tests on the target ignore what follows it. 64u << 10 is 64 KiB, 3u << 20 is 3 MiB and
  // 2u << 20 is 2 MiB; everything else gets 1 MiB.
  if (target.rfind("/storage/upload", 0) == 0) return kMaxStoredObjectBytes + (64u << 10);  // a recording and its form
  if (target.rfind("/pcapi/common/upload", 0) == 0) return 3u << 20;    // avatars (2 MB + form overhead)
  if (target.rfind("/pcapi/feedback/submit", 0) == 0) return 2u << 20;  // carries the day's log
  return 1u << 20;
}

}  // namespace kelvox::backend
