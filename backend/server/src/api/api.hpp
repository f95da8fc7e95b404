// The API's building blocks: the call a handler receives, the envelope it
// answers, typed access to request fields and the route table.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "api/app.hpp"
#include "store/database.hpp"

namespace kelvox::backend {

// A failure that the handler answers as an envelope with this code and text.
struct ApiError : std::runtime_error {
  int code;
  ApiError(int c, const std::string& msg) : std::runtime_error(msg), code(c) {}
};

struct Upload {  // one file part of a multipart form
  std::string filename;
  std::string content_type;
  std::string bytes;
};

struct Call {
  App& app;
  std::string path;  // below /pcapi
  Json params;       // query fields merged with the JSON body (body wins)
  std::optional<Upload> file;
  std::optional<std::int64_t> user_id;  // set when the route needs a session
  std::string token;                    // the session token as sent (never logged)
  std::string remote;                   // the client's address (throttling only)

  std::int64_t user() const { return *user_id; }
};

// Request fields arrive as JSON numbers, numeric texts or booleans alike.
std::string field_text(const Json& params, std::string_view key, std::string def = "");
std::int64_t field_int(const Json& params, std::string_view key, std::int64_t def = 0);
double field_double(const Json& params, std::string_view key, double def = 0);
bool has_field(const Json& params, std::string_view key);

Json envelope(int code, std::string_view msg, Json data = Json::object());
inline Json ok(Json data = Json::object(), std::string_view msg = "成功") { return envelope(1, msg, std::move(data)); }

enum class Access { open, session };
using Handler = std::function<Json(Call&)>;

struct Route {
  Access access;
  Handler handler;
};

class Routes {
 public:
  void add(std::string path, Access access, Handler handler) {
    routes_[std::move(path)] = {access, std::move(handler)};
  }
  const Route* find(std::string_view path) const {
    auto it = routes_.find(std::string(path));
    return it == routes_.end() ? nullptr : &it->second;
  }
  const std::map<std::string, Route>& all() const { return routes_; }

 private:
  std::map<std::string, Route> routes_;
};

// Each domain registers its endpoints.
void add_account_routes(Routes&);
void add_personal_routes(Routes&);
void add_appinfo_routes(Routes&);
void add_content_routes(Routes&);
void add_practice_routes(Routes&);
void add_special_routes(Routes&);
void add_daily_routes(Routes&);
void add_exam_routes(Routes&);
void add_token_routes(Routes&);

Routes build_routes();

// Shared helpers.
std::int64_t now_seconds();
std::string local_date(std::int64_t epoch_seconds);      // YYYY-MM-DD (local time)
std::string local_datetime(std::int64_t epoch_seconds);  // YYYY-MM-DD HH:MM:SS
Json parse_json_or(const Json& text, Json fallback);     // a stored JSON text column
std::string random_hex(std::size_t bytes);
std::string sha256_hex(std::string_view data);

}  // namespace kelvox::backend

namespace kelvox::backend {
inline std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
}  // namespace kelvox::backend
