/*
 * Shared helpers for API handlers. They read loosely typed request fields out of a JSON object
 * with a fallback default, and wrap replies in a code/msg/data envelope. They also format local
 * times, re-parse stored JSON text under the bounded parser's depth rule, make random and SHA-256
 * hex strings with libsodium, and assemble the route table. Every field reader goes through one
 * lookup that treats a non-object params value as having no fields, so a handler may call the
 * readers on any body.
 */
#include <sodium.h>

#include <cmath>
#include <ctime>

#include <json_depth.hpp>

#include "api/api.hpp"

namespace kelvox::backend {

namespace {
// Returns a pointer into params, valid only while params is alive and unchanged; null when params
// is not an object or lacks the key.
const Json* find(const Json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(std::string(key));
  return it == params.end() ? nullptr : &*it;
}
}  // namespace

// An explicit JSON null counts as absent, just as in the readers below.
bool has_field(const Json& params, std::string_view key) {
  const Json* v = find(params, key);
  return v && !v->is_null();
}

std::string field_text(const Json& params, std::string_view key, std::string def) {
  const Json* v = find(params, key);
  if (!v || v->is_null()) return def;
  // Other types become text: true gives "1", 42 gives "42", and floats, arrays and objects fall
  // through to dump().
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "1" : "0";
  if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
  return v->dump();
}

std::int64_t field_int(const Json& params, std::string_view key, std::int64_t def) {
  const Json* v = find(params, key);
  if (!v || v->is_null()) return def;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  // Non-integer numbers round to nearest with halves away from zero: 2.5 gives 3, -2.5 gives -3.
  if (v->is_number()) return static_cast<std::int64_t>(std::llround(v->get<double>()));
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (s == "true") return 1;
    if (s == "false") return 0;
    // Only a string consumed whole is taken: "12" gives 12, while "12abc" stops with used at 2 and
    // falls to def; stoll's invalid and out-of-range throws end up at def too.
    try {
      std::size_t used = 0;
      const long long n = std::stoll(s, &used);
      if (used == s.size()) return n;
    } catch (...) {
    }
  }
  return def;
}

double field_double(const Json& params, std::string_view key, double def) {
  const Json* v = find(params, key);
  if (!v || v->is_null()) return def;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    try {
      std::size_t used = 0;
      const double d = std::stod(v->get<std::string>(), &used);
      // The isfinite test also turns away strings such as "inf" or "nan", which stod accepts.
      if (used == v->get_ref<const std::string&>().size() && std::isfinite(d)) return d;
    } catch (...) {
    }
  }
  return def;
}

Json envelope(int code, std::string_view msg, Json data) {
  Json out = Json::object();
  out["code"] = code;
  out["msg"] = msg;
  out["data"] = std::move(data);
  return out;
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

namespace {
std::string format_local(std::int64_t t, const char* fmt) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}
}  // namespace

std::string local_date(std::int64_t t) { return format_local(t, "%Y-%m-%d"); }
std::string local_datetime(std::int64_t t) { return format_local(t, "%Y-%m-%d %H:%M:%S"); }

Json parse_json_or(const Json& text, Json fallback) {
  if (!text.is_string()) return fallback;
  // Stored texts came from learners once: the same depth rule applies.
  auto parsed = parse_bounded_json(text.get_ref<const std::string&>());
  // A non-string, malformed or too-deep text all yield the fallback.
  return parsed.outcome == JsonParse::ok ? std::move(parsed.value) : fallback;
}

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // The extra byte holds the terminator that sodium_bin2hex writes; pop_back drops it, so 16 bytes
  // give exactly 32 hex digits.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  hex.pop_back();
  return hex;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// Route keys are the path after "/pcapi"; each add_*_routes call registers its own group into r.
Routes build_routes() {
  Routes r;
  add_account_routes(r);
  add_personal_routes(r);
  add_appinfo_routes(r);
  add_content_routes(r);
  add_practice_routes(r);
  add_special_routes(r);
  add_daily_routes(r);
  add_exam_routes(r);
  add_token_routes(r);
  return r;
}

}  // namespace kelvox::backend
