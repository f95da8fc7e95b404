// kelvox-backend [--listen HOST:PORT] [--data DIR] [--database postgresql://...] [--secrets FILE]
//                [--public-origin URL] [--seed-only] [--token-ttl SECONDS] [--sms-interval SECONDS] [--threads N]
//                [--seed-dir DIR] [--max-connections N] [--max-connections-per-address N] [--header-timeout-ms MS]
//                [--audio-retention-days DAYS] [--trusted-proxy CIDR]... [--sms-daily-budget N]
//                [--daily-storage-mb MB]
#include <sodium.h>
#include <eval_service.hpp>
#include <kelvox/deploy_config.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "api/api.hpp"
#include "http/http.hpp"
#include "http/server.hpp"
#include "judge/judge_eval.hpp"
#include "judge/judging.hpp"
#include "judge/speech_synth.hpp"
#include "objects/storage_upload.hpp"
#include "store/migrations.hpp"
#include "store/postgres_database.hpp"
#include "store/seed_loader.hpp"
#include "store/sqlite_database.hpp"

using namespace kelvox::backend;

namespace {

// Printed by --help, and after any error that main catches.
constexpr const char* kUsage =
    "usage: kelvox-backend [--listen HOST:PORT] [--data DIR] [--database postgresql://...] [--secrets FILE]\n"
    "                      [--public-origin URL] [--seed-only] [--token-ttl SECONDS] [--sms-interval SECONDS] "
    "[--threads N]\n"
    "                      [--seed-dir DIR] [--max-connections N] [--max-connections-per-address N] "
    "[--header-timeout-ms MS]\n"
    "                      [--audio-retention-days DAYS] [--trusted-proxy CIDR]... [--sms-daily-budget N]\n"
    "                      [--daily-storage-mb MB]\n";

// Empty variables are ignored. With neither XDG_DATA_HOME nor HOME set, the folder is relative to
// the working directory.
std::filesystem::path default_data_dir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::filesystem::path(x) / "oravia" / "backend";
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".local/share/oravia/backend";
  return "oravia-backend";
}

// SQLite in the data folder unless a PostgreSQL address is given.
std::unique_ptr<Database> open_store(const std::string& database, const std::filesystem::path& data, int connections) {
  // An empty --database selects the SQLite file kelvox.db, and the connections count is then
  // unused.
  if (database.empty()) return std::make_unique<SqliteDatabase>(data / "kelvox.db");
  // rfind(prefix, 0) == 0 is a prefix test, and both URL schemes are accepted.
  if (database.rfind("postgresql://", 0) != 0 && database.rfind("postgres://", 0) != 0)
    throw std::invalid_argument("--database takes a postgresql:// address");
  return std::make_unique<PostgresDatabase>(database, connections);
}

// A missing file only warns and yields empty secrets. Absent keys become "". A file that is
// present but not a JSON object throws and stops start-up.
Secrets read_secrets(const std::filesystem::path& file) {
  Secrets s;
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "warning: no secrets file at %s; uploads and evaluation tokens will be refused\n",
                 file.c_str());
    return s;
  }
  // Parsing with exceptions off returns a discarded value, which fails the object check below.
  const Json j = Json::parse(in, nullptr, false);
  if (!j.is_object()) throw std::runtime_error("secrets file is not a JSON object: " + file.string());
  s.storage_access_key = j.value("storageAccessKey", "");
  s.storage_secret_key = j.value("storageSecretKey", "");
  s.eval_app_secret = j.value("evalAppSecret", "");
  return s;
}

// The Host names this server answers: its listen address (with the loopback
// names when it listens on loopback) and the public origin's host.
HostRules host_rules(const std::string& listen_host, const std::string& public_origin) {
  HostRules rules;
  // make_address throws unless the host is an IP literal, so --listen must name an address, not a
  // host name.
  const auto address = boost::asio::ip::make_address(listen_host);
  rules.any_ip_literal = address.is_unspecified();
  // IPv6 hosts are stored bracketed, as they appear in Host headers: "::1" becomes "[::1]".
  rules.allowed.insert(listen_host.find(':') != std::string::npos ? "[" + listen_host + "]" : listen_host);
  if (address.is_loopback() || address.is_unspecified())
    for (const char* name : {"localhost", "127.0.0.1", "[::1]", "kelvox.localhost"}) rules.allowed.insert(name);
  // The public origin: scheme://host[:port][/path]
  const auto scheme_end = public_origin.find("://");
  if (scheme_end != std::string::npos) {
    std::string authority = public_origin.substr(scheme_end + 3);
    // Everything from the first '/' after the scheme is dropped, leaving host[:port].
    authority = authority.substr(0, authority.find('/'));
    for (auto& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    // A port is cut only when its colon follows any closing bracket. "host:8443" becomes "host"
    // and "[::1]:80" becomes "[::1]", while "[::1]" stays whole.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) authority.resize(colon);
    rules.allowed.insert(authority);
  }
  return rules;
}

// Parses options and validates the listen address. It then prepares the data folders, migrates and
// seeds under a database-wide lock, and wires the app, server, evaluation service and judge
// together before blocking in server.run(). It returns 0 for --help, --seed-only or a normal stop;
// errors propagate to main as exceptions.
int run(int argc, char** argv) {
  std::string listen(kelvox::deploy::backendListen);
  std::filesystem::path data = default_data_dir();
  std::string database;
  std::filesystem::path secrets_file = std::filesystem::path(kelvox::deploy::secretsDir) / "secrets.json";
  std::filesystem::path seed_dir = KELVOX_SEED_DIR;
  std::string public_origin;
  bool seed_only = false;
  // 30 days, which is 2,592,000 seconds.
  long long token_ttl = 30LL * 24 * 3600;
  long long sms_interval = 60;
  long long sms_daily_budget = 10000;
  int threads = 2;
  ServerLimits limits;
  long long audio_retention_days = 30;
  long long daily_storage_mb = 200;
  // Rejects zero and negative values for the options that must be positive.
  auto positive = [](const std::string& name, long long v) {
    if (v <= 0) throw std::invalid_argument(name + " must be positive");
    return v;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the following argument as this option's value and throws when none is left.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    // std::stoll and std::stoi throw on non-numeric values. --threads is raised to at least 1,
    // --sms-interval is clamped to 0 or more later, and --trusted-proxy may repeat.
    if (a == "--listen") listen = value();
    else if (a == "--data") data = value();
    else if (a == "--database") database = value();
    else if (a == "--secrets") secrets_file = value();
    else if (a == "--public-origin") public_origin = value();
    else if (a == "--seed-dir") seed_dir = value();
    else if (a == "--seed-only") seed_only = true;
    else if (a == "--token-ttl") token_ttl = std::stoll(value());
    else if (a == "--sms-interval") sms_interval = std::stoll(value());
    else if (a == "--threads") threads = std::max(1, std::stoi(value()));
    else if (a == "--max-connections") limits.max_connections = static_cast<int>(positive(a, std::stoll(value())));
    else if (a == "--max-connections-per-address")
      limits.max_connections_per_address = static_cast<int>(positive(a, std::stoll(value())));
    else if (a == "--header-timeout-ms")
      limits.header_timeout = std::chrono::milliseconds(positive(a, std::stoll(value())));
    else if (a == "--audio-retention-days") audio_retention_days = positive(a, std::stoll(value()));
    else if (a == "--trusted-proxy") limits.trusted_proxies.push_back(AddressBlock::parse(value()));
    else if (a == "--sms-daily-budget") sms_daily_budget = positive(a, std::stoll(value()));
    else if (a == "--daily-storage-mb") daily_storage_mb = positive(a, std::stoll(value()));
    else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else throw std::invalid_argument("unknown option " + a);
  }
  // --token-ttl is checked here because it does not go through positive.
  if (token_ttl <= 0) throw std::invalid_argument("--token-ttl must be positive");
  // Splitting at the last colon handles IPv6: "[::1]:8080" gives host "[::1]", stripped to "::1",
  // and port 8080.
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos) throw std::invalid_argument("--listen needs HOST:PORT");
  std::string host = listen.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const int port = std::stoi(listen.substr(colon + 1));
  // Port 0 passes this check; the port actually bound is read back from server.port().
  if (port < 0 || port > 65535) throw std::invalid_argument("port out of range");

  // A write past a file-size limit fails with EFBIG instead of killing the server.
  std::signal(SIGXFSZ, SIG_IGN);
  // libsodium must be initialised before the upload and token code uses it. A negative result
  // means failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  std::filesystem::create_directories(data);
  // storage holds uploaded objects that handle_storage serves. eval-audio belongs to the
  // evaluation service, and media holds the speech cache.
  for (const char* sub : {"media", "storage", "eval-audio", "updates"}) std::filesystem::create_directories(data / sub);

  // threads 2 gives 4 workers and threads 5 gives 10, so the store opens 6 or 12 connections.
  const int workers = std::max(4, threads * 2);
  // One connection per worker, plus two: start-up holds one for its lock while it migrates on another.
  const auto store = open_store(database, data, workers + 2);
  Database& db = *store;
  bool seeded = false;
  // seed_if_empty reports whether it filled a fresh database.
  db.exclusive([&] {  // processes sharing a database start one at a time
    migrate(db);
    seeded = seed_if_empty(db, seed_dir / "seed.json");
  });
  if (seeded) std::fprintf(stderr, "seeded a fresh database in %s\n", database.empty() ? data.c_str() : "PostgreSQL");
  // --seed-only stops after migration and seeding, before secrets are read or any socket is bound.
  if (seed_only) return 0;

  Config config;
  config.data_dir = data;
  config.seed_dir = seed_dir;
  config.token_ttl_seconds = token_ttl;
  // A negative interval becomes 0.
  config.sms_interval_seconds = std::max(0LL, sms_interval);
  config.sms_daily_budget = sms_daily_budget;
  config.bucket = std::string(kelvox::deploy::bucket);
  config.secrets = read_secrets(secrets_file);
  // Converts MB to bytes by shifting left 20 bits, so 200 becomes 209,715,200. The value is first
  // capped at 2^30 so the result stays within 2^50.
  config.daily_storage_quota_bytes = std::min(daily_storage_mb, 1LL << 30) << 20;

  auto synth = make_espeak_synth(db, data / "media" / "speech-cache");
  TokenIssuing tokens;
  // The judge starts null and is filled in once the evaluation service exists; tokens is filled in
  // the same way.
  App app{config, db, nullptr, synth.get(), &tokens};
  const Routes routes = build_routes();
  // Bind first: the public origin defaults to the address actually bound.
  Server server(app, routes, host, static_cast<unsigned short>(port), threads, workers, limits);
  // Reading server.port() makes the origin name the real port when port 0 was asked for.
  const std::string bound =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(server.port());
  app.config.public_origin = public_origin.empty() ? "http://" + bound : public_origin;
  // Trailing slashes are stripped so that appended paths such as "/eval" never start with "//".
  while (!app.config.public_origin.empty() && app.config.public_origin.back() == '/')
    app.config.public_origin.pop_back();
  // The host rules need the final public origin, so they are set after binding.
  server.set_host_rules(host_rules(host, app.config.public_origin));

  // The app secret may be empty when no secrets file was read.
  kelvox::evalsvc::Config eval_config{std::string(kelvox::deploy::evalAppId), config.secrets.eval_app_secret,
                                      data / "eval-audio", app.config.public_origin + "/eval"};
  // Days become hours: 30 days keeps audio for 720 hours.
  eval_config.audio_retention = std::chrono::hours(24 * audio_retention_days);
  // A learner's attempts are evaluated as their judge would evaluate them.
  eval_config.calibration_for = [&app](std::string_view owner) -> std::optional<kelvox::eval::SpeakerProfile> {
    const auto learner = learner_of(owner);
    // Owners that do not map to a learner are evaluated without calibration.
    if (!learner) return std::nullopt;
    const VoiceProfile voice = stored_voice(app, *learner);
    return evaluator_calibration(&voice);
  };
  kelvox::evalsvc::Service eval(eval_config);
  server.attach_eval(&eval);
  // The evaluation token issuer is installed only now, although App already holds a pointer to
  // tokens.
  tokens.eval = [&eval](std::int64_t learner) -> std::optional<EvalToken> {
    auto issued = eval.issue_signed_token(token_owner(learner));
    if (!issued) return std::nullopt;
    return EvalToken{std::move(issued->token), issued->expires_in.count()};
  };
  // Resolvers run in order: the evaluation service's audio first, then objects in local storage.
  // The trailing callable looks up a finished attempt by URL and owner.
  auto judge = make_evaluator_judge(
      {
          [&eval](std::string_view url) { return eval.audio_path_for(url); },
          [&data, &app](std::string_view url) -> std::optional<std::filesystem::path> {
            // Recordings uploaded to our object storage.
            const auto key = storage_key_of(app.config.public_origin, url);
            // URLs that are not storage URLs of this public origin resolve to nothing.
            if (!key) return std::nullopt;
            return data / "storage" / *key;
          },
      },
      [&eval](std::string_view url, std::string_view owner) { return eval.finished_attempt(url, owner); });
  app.judge = judge.get();

  std::printf("listening on http://%s\n", bound.c_str());
  // Flushing makes the line appear at once even when stdout is a pipe.
  std::fflush(stdout);
  // Blocks until the server stops.
  server.run();
  std::fprintf(stderr, "stopped\n");
  return 0;
}

}  // namespace

// Any std::exception from run prints its message and the usage text, then exits with status 2.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvox-backend: %s\n%s", e.what(), kUsage);
    return 2;
  }
}
