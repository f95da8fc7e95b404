// /media (media files, synthesised standard pronunciations, lesson audio,
// update packages) and the update manifest.
#include <sodium.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <regex>

#include "http/frontend.hpp"
#include "objects/lesson_video.hpp"
#include "objects/updates.hpp"

namespace kelvox::backend {
namespace {

HttpReply not_found() { return HttpReply::json(404, {{"error", "not found"}}); }

// Media may be cached by anyone for an hour; update packages and their
// signatures never: a re-signed package must be seen at once with its signature.
// Files are streamed from disk; media players ask for ranges.
HttpReply serve_file(const HttpRequest& req, const std::filesystem::path& path, bool cacheable = true) {
  auto r = HttpReply::from_file(path.string(), content_type_for(path.filename().string()));
  if (!r) return not_found();
  r->headers.emplace_back("Cache-Control", cacheable ? "public, max-age=3600" : "no-store");
  r->apply_range(req.header("range"));
  return *r;
}

std::string rfc3339(std::filesystem::file_time_type t) {
  const auto sys = std::chrono::time_point_cast<std::chrono::seconds>(
      t - std::filesystem::file_time_type::clock::now() + std::chrono::system_clock::now());
  const std::time_t tt = std::chrono::system_clock::to_time_t(sys);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

int compare_versions(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const auto ea = a.find('.', i), eb = b.find('.', j);
    const std::string pa = i < a.size() ? a.substr(i, ea - i) : "0";
    const std::string pb = j < b.size() ? b.substr(j, eb - j) : "0";
    const bool na = !pa.empty() && pa.find_first_not_of("0123456789") == std::string::npos;
    const bool nb = !pb.empty() && pb.find_first_not_of("0123456789") == std::string::npos;
    if (na && nb) {
      const auto x = std::stoull(pa), y = std::stoull(pb);
      if (x != y) return x < y ? -1 : 1;
    } else if (pa != pb) {
      return pa < pb ? -1 : 1;
    }
    i = ea == std::string::npos ? a.size() : ea + 1;
    j = eb == std::string::npos ? b.size() : eb + 1;
  }
  return 0;
}

std::optional<ReleaseRecord> release_record(std::string_view signature_file) {
  // The trusted comment is covered by the signature's global signature, which
  // the installer checks: a record edited after signing is refused there.
  // After version and target the record may declare the unpacked size and
  // member count ("size=N files=N"), which the host caps the unpacking with.
  static const std::regex record_re(
      R"(^trusted comment: kelvox (\d{1,6}\.\d{1,6}\.\d{1,6}) ([a-z0-9_-]{1,40})(?: [a-z]{1,10}=\d{1,15}){0,4}\r?$)");
  std::size_t at = 0;
  while (at < signature_file.size()) {
    auto end = signature_file.find('\n', at);
    if (end == std::string_view::npos) end = signature_file.size();
    const std::string line(signature_file.substr(at, end - at));
    std::smatch m;
    if (std::regex_match(line, m, record_re)) return ReleaseRecord{m[1].str(), m[2].str()};
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<UpdateRelease> latest_update(const App& app) {
  const auto root = app.config.data_dir / "updates";
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) return std::nullopt;
  std::optional<UpdateRelease> best;
  for (const auto& dir : std::filesystem::directory_iterator(root, ec)) {
    if (!dir.is_directory()) continue;
    const std::string target = dir.path().filename().string();
    for (const auto& f : std::filesystem::directory_iterator(dir.path(), ec)) {
      const std::string name = f.path().filename().string();
      if (!f.is_regular_file() || name.ends_with(".sig")) continue;
      const auto sig = read_file(f.path().string() + ".sig", 64 * 1024);
      if (!sig) continue;  // unsigned packages are never offered
      // Version and target come from the signed record, never from the file
      // name; a package without one, or made for another target, is not offered.
      const auto record = release_record(*sig);
      if (!record || record->target != target) continue;
      const std::string& version = record->version;
      if (best && compare_versions(version, best->version) < 0) continue;
      if (!best || compare_versions(version, best->version) > 0)
        best = UpdateRelease{version, rfc3339(f.last_write_time()), {}};
      std::string b64(sodium_base64_ENCODED_LEN(sig->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
      sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                        sodium_base64_VARIANT_ORIGINAL);
      b64.resize(std::strlen(b64.c_str()));
      best->platforms[target] = {target + "/" + name, app.media_url("updates/" + target + "/" + name), b64};
    }
  }
  return best;
}

HttpReply handle_update_manifest(App& app, const HttpRequest& req) {
  if (req.method != "GET" && req.method != "HEAD") return HttpReply::json(405, {{"error", "method not allowed"}});
  const auto release = latest_update(app);
  if (!release || release->platforms.empty()) {
    HttpReply r;  // the installer reads 204 as "no update"
    r.status = 204;
    r.content_type.clear();
    return r;
  }
  Json manifest = Json::object();
  manifest["version"] = release->version;
  auto notes = app.db.query_one("SELECT content FROM versions WHERE version = ? ORDER BY id DESC", {release->version});
  manifest["notes"] = notes.is_object() ? notes["content"] : Json("");
  manifest["pub_date"] = release->pub_date;
  manifest["platforms"] = Json::object();
  for (const auto& [target, pkg] : release->platforms)
    manifest["platforms"][target] = {{"url", pkg.url}, {"signature", pkg.signature}};
  return HttpReply::json(200, manifest);
}

HttpReply handle_media(App& app, const HttpRequest& req) {
  if (req.method != "GET" && req.method != "HEAD") return HttpReply::json(405, {{"error", "method not allowed"}});
  const std::string rel = req.path.substr(std::string("/media/").size());
  if (!safe_relative_path(rel)) return not_found();
  static const std::regex speech_re(R"(speech/([0-9a-f]{32})\.wav)");
  static const std::regex lesson_re(R"(lessons/(\d{1,9})\.(wav|webm))");
  std::smatch m;
  if (std::regex_match(rel, m, speech_re)) {
    auto file = app.synth->file_for(m[1].str());
    return file ? serve_file(req, *file) : not_found();
  }
  if (std::regex_match(rel, m, lesson_re)) {
    auto row = app.db.query_one("SELECT script FROM lessons WHERE id = ?", {std::stoll(m[1].str())});
    if (!row.is_object()) return not_found();
    const auto key = app.synth->key_for(row["script"].get<std::string>());
    auto file = key.empty() ? std::nullopt : app.synth->file_for(key);
    if (file && m[2].str() == "webm")
      file = lesson_video(*file, app.media_dir() / "lesson-video", std::stoll(m[1].str()));
    return file ? serve_file(req, *file) : not_found();
  }
  if (rel.rfind("updates/", 0) == 0) return serve_file(req, app.config.data_dir / rel, false);
  std::error_code ec;
  const auto own = app.media_dir() / rel;
  if (std::filesystem::is_regular_file(own, ec)) return serve_file(req, own);
  return serve_file(req, app.config.seed_dir / "media" / rel);
}

}  // namespace kelvox::backend
