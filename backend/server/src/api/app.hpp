// What every request handler can reach: configuration, the database, the
// judge and the addresses the backend hands out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "http/rate_limit.hpp"
#include "judge/judge.hpp"
#include "store/database.hpp"

namespace kelvox::backend {

struct Secrets {
  std::string storage_access_key;
  std::string storage_secret_key;
  std::string eval_app_secret;
};

struct Config {
  std::filesystem::path data_dir;
  std::filesystem::path seed_dir;  // seed.json and built-in media
  std::string public_origin;       // e.g. http://127.0.0.1:8787
  std::int64_t token_ttl_seconds = 30LL * 24 * 3600;
  std::int64_t sms_interval_seconds = 60;  // one code per number in this time
  std::int64_t sms_daily_budget = 10000;   // codes sent per day in all
  std::string bucket = "lorvex";
  // Bytes one learner may store in object storage per (UTC) day.
  std::int64_t daily_storage_quota_bytes = 200LL << 20;
  Secrets secrets;
};

// An evaluation access token obtained from the evaluation service with the
// application secret, which only the server holds.
struct EvalToken {
  std::string token;
  std::int64_t expires_in = 0;
};

// Short-lived credentials handed to signed-in learners instead of secrets.
struct TokenIssuing {
  std::function<std::optional<EvalToken>(std::int64_t learner)> eval;  // empty or nullopt: the service refused
  RateLimiter eval_limit{20, std::chrono::seconds(60)};
  RateLimiter upload_limit{60, std::chrono::seconds(60)};
};

struct App {
  Config config;
  Database& db;
  Judge* judge = nullptr;  // set before serving
  SpeechSynth* synth = nullptr;
  TokenIssuing* tokens = nullptr;  // set before serving

  std::string media_url(std::string_view path) const { return config.public_origin + "/media/" + std::string(path); }
  std::filesystem::path media_dir() const { return config.data_dir / "media"; }
};

}  // namespace kelvox::backend
