// Object-storage form upload: one file, or every file below a directory, each
// signed with an upload token built here. The secret key only signs; it never
// reaches a log line or an error text. Logs under "upload".
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "core/app_paths.hpp"
#include "core/contained_path.hpp"
#include "log/log_writer.hpp"
#include "net/file_read.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"
#include "net/net_commands.hpp"
#include "net/net_texts.hpp"
#include "net/object_key.hpp"
#include "net/upload_endpoint.hpp"
#include "net/upload_token.hpp"

namespace kelvox::net {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::ordered_json;

long long elapsed_ms(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Parts token, key and file, in that order.
std::vector<FormPart> upload_form(const std::string& token, const std::string& key, const std::string& file_name,
                                  std::string bytes) {
  std::vector<FormPart> parts;
  parts.push_back(FormPart{"token", std::nullopt, token});
  parts.push_back(FormPart{"key", std::nullopt, key});
  parts.push_back(FormPart{"file", file_name, std::move(bytes)});
  return parts;
}

struct UploadTarget {
  fs::path path;
  std::string path_text;
  std::string key;
  std::optional<CheckedFile> checked;  // page uploads: read only as checked
};

// Sends one file and answers its uploaded file entry. With `logged`, writes
// the request, failure and success lines of a single-file upload.
Answer upload_one(HttpClient& client, const std::string& endpoint, const std::string& token, const UploadTarget& target,
                  bool logged, TransferStop* stop) {
  auto bytes = target.checked ? read_checked_file(*target.checked) : read_whole_file(target.path);
  if (!bytes) {
    return fail(std::string(texts::kReadFileFailed) + target.path_text + ": " + bytes.error());
  }
  const std::uint64_t sent_bytes = bytes.value().size();
  const auto start = Clock::now();
  if (logged) {
    log::info(texts::kUploadModule, std::string(texts::kLogUploadFile) + target.path_text + " (" +
                                        std::to_string(bytes.value().size()) + "B) key=" + target.key +
                                        " host=" + endpoint);
  }
  const std::string failed = std::string(texts::kUploadFailed) + target.path_text + ": ";
  auto send_failed = [&](const std::string& cause) -> Answer {
    if (logged) {
      log::error(texts::kUploadModule, std::string(texts::kLogUploadFailed) + target.path_text + " " +
                                           std::to_string(elapsed_ms(start)) + "ms err=" + cause);
    }
    return fail(failed + cause);
  };

  ExchangeRequest request;
  request.method = "POST";
  request.url = endpoint;
  request.form = upload_form(token, target.key, upload::form_file_name(target.path), std::move(bytes).value());
  const ExchangeResult result = client.exchange(std::move(request), stop);
  if (!result.head_received) return send_failed(result.cause);

  if (result.status < 200 || result.status > 299) {
    const std::string body = result.completed ? utf8_lossy(result.body) : std::string(texts::kEmptyBody);
    const std::string status = status_text(result.status);
    if (logged) {
      log::error(texts::kUploadModule,
                 std::string(texts::kLogUploadFailed) + target.path_text + " status=" + status + " body=" + body);
    }
    return fail(failed + status + " - " + body);
  }

  const std::string parse_failed = std::string(texts::kParseAnswerFailed) + target.path_text + ": ";
  if (!result.completed) return fail(parse_failed + result.cause);
  ordered_json answer;
  try {
    answer = ordered_json::parse(result.body);
  } catch (const ordered_json::exception& e) {
    return fail(parse_failed + e.what());
  }

  const std::uint64_t length = sent_bytes;  // what was read and sent, not the name's size now
  if (logged) {
    log::info(texts::kUploadModule, std::string(texts::kLogUploadDone) + target.path_text + " -> key=" + target.key +
                                        " " + std::to_string(length) + "B " + std::to_string(elapsed_ms(start)) + "ms");
  }
  ordered_json entry;
  entry["localPath"] = target.path_text;
  entry["remoteKey"] = target.key;
  entry["size"] = length;
  const auto hash = answer.is_object() ? answer.find("hash") : answer.end();
  entry["hash"] = (hash != answer.end() && hash->is_string()) ? *hash : ordered_json(nullptr);
  return entry;
}

// Every regular file below dir (links to files count), in listing order,
// depth first; links to directories are not entered, unreadable entries skipped.
void collect_files(const fs::path& dir, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    std::error_code kind_ec;
    if (entry.is_directory(kind_ec) && !entry.is_symlink(kind_ec)) {
      collect_files(entry.path(), out);
    } else if (entry.is_regular_file(kind_ec)) {
      out.push_back(entry.path());
    }
  }
}

// A client for uploads: a connect time-out and a stall limit, but no limit on
// the whole transfer (large files on slow links take as long as they take).
// Redirects are not followed: one would carry the token and the recording to
// an address nobody checked; the storage service answers where it is asked.
Result<std::unique_ptr<HttpClient>> upload_client(const CallContext& context) {
  ClientSettings settings;
  settings.follow_redirects = false;
  settings.connect_timeout = context.upload_connect_timeout;
  settings.low_speed_bytes = kUploadLowSpeedBytes;
  settings.low_speed_time = context.upload_stall_time;
  return make_http_client(settings);
}

// The caller's token, else one signed here with the caller's keys.
std::string token_for(const std::optional<std::string>& given, const std::string& access_key,
                      const std::string& secret_key, const std::string& bucket) {
  if (given) return *given;
  return upload::upload_token(access_key, secret_key, bucket, upload::deadline_from_now());
}

// For the page: the path must lie in a dated recording folder of the data
// folder (<data>/<YYYYMMDD>/…) once links are resolved; the rest of the data
// folder (the webview's storage with the session, downloaded updates) is not
// the page's to send.
Result<fs::path> page_path(const Reach& reach, const fs::path& path) {
  auto inside = resolve_inside(path, *reach.upload_root);
  if (!inside) return fail(std::string(texts::kNotAFileInside) + path_to_text(path));
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(*reach.upload_root, ec);
  const fs::path relative = inside.value().lexically_relative(root);
  const std::string first = relative.empty() ? std::string() : relative.begin()->string();
  const bool dated = first.size() == 8 && first.find_first_not_of("0123456789") == std::string::npos;
  if (!dated) return fail(std::string(texts::kNotARecording) + path_to_text(path));
  return inside;
}

// For the page: the file's check, kept so that reading it later reads the
// very file checked. Nothing for the command-line tool, which is not limited.
Result<std::optional<CheckedFile>> check_file(const Reach& reach, const fs::path& path) {
  if (!reach.upload_root) return std::optional<CheckedFile>{};
  auto resolved = page_path(reach, path);
  if (!resolved) return fail(resolved.error());
  auto identity = identify_regular_file(resolved.value());
  if (!identity) return fail(std::string(texts::kNotAFileInside) + path_to_text(path));
  return std::optional<CheckedFile>(identity.value());
}

}  // namespace

Answer upload_single_file_to_qiniu(const UploadFileArgs& args, const CallContext& context) {
  const fs::path path(args.filePath);
  const std::string path_text = path_to_text(path);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) return fail(std::string(texts::kFileMissing) + path_text);
  if (!fs::is_regular_file(status)) return fail(std::string(texts::kNotAFile) + path_text);
  auto checked = check_file(context.reach, path);
  if (!checked) return fail(std::string(texts::kUploadFailed) + path_text + ": " + checked.error());

  const std::string endpoint = upload::upload_endpoint(args.uploadHost);
  if (auto cause = context.reach.refuse_upload_endpoint(endpoint)) {
    return fail(std::string(texts::kUploadFailed) + path_text + ": " + *cause);
  }
  const std::string token = token_for(args.uploadToken, args.accessKey, args.secretKey, args.bucket);
  auto client = upload_client(context);
  if (!client) return fail(std::string(texts::kClientBuildFailed) + client.error());

  const UploadTarget target{path, path_text, upload::single_file_key(path, app_data_dir(), args.keyPrefix),
                            checked.value()};
  auto entry = upload_one(*client.value(), endpoint, token, target, true, context.stop);
  if (!entry) return entry;
  ordered_json record = std::move(entry).value();
  record["uploadHost"] = endpoint;
  return record;
}

Answer upload_recording_folder_to_qiniu(const UploadFolderArgs& args, const CallContext& context) {
  const fs::path directory(args.localDirectory);
  const std::string directory_text = path_to_text(directory);
  std::error_code ec;
  const fs::file_status status = fs::status(directory, ec);
  if (ec || status.type() == fs::file_type::not_found) {
    return fail(std::string(texts::kDirectoryMissing) + directory_text);
  }
  if (!fs::is_directory(status)) return fail(std::string(texts::kNotADirectory) + directory_text);
  if (context.reach.upload_root) {
    if (auto inside = page_path(context.reach, directory); !inside)
      return fail(std::string(texts::kUploadFailed) + directory_text + ": " + inside.error());
  }

  const std::string endpoint = upload::upload_endpoint(args.uploadHost);
  if (auto cause = context.reach.refuse_upload_endpoint(endpoint)) {
    return fail(std::string(texts::kUploadFailed) + directory_text + ": " + *cause);
  }
  const std::string token = token_for(args.uploadToken, args.accessKey, args.secretKey, args.bucket);
  auto client = upload_client(context);
  if (!client) return fail(std::string(texts::kClientBuildFailed) + client.error());

  std::vector<fs::path> files;
  collect_files(directory, files);
  if (files.empty()) return fail(std::string(texts::kNothingToUpload) + directory_text);
  // A link inside the folder may point anywhere; each file is checked, and
  // nothing is sent when one lies outside.
  std::vector<std::optional<CheckedFile>> checks;
  for (const fs::path& file : files) {
    auto checked = check_file(context.reach, file);
    if (!checked) return fail(std::string(texts::kUploadFailed) + path_to_text(file) + ": " + checked.error());
    checks.push_back(checked.value());
  }

  const auto start = Clock::now();
  log::info(texts::kUploadModule, std::string(texts::kLogUploadFolder) + directory_text + " (" +
                                      std::to_string(files.size()) + std::string(texts::kFilesWord) +
                                      ") host=" + endpoint);
  ordered_json uploaded = ordered_json::array();
  for (size_t i = 0; i < files.size(); ++i) {
    const fs::path& file = files[i];
    const UploadTarget target{file, path_to_text(file), upload::folder_file_key(directory, file, args.keyPrefix),
                              checks[i]};
    auto entry = upload_one(*client.value(), endpoint, token, target, false, context.stop);
    if (!entry) return entry;  // stop at the first failure; earlier files stay uploaded
    uploaded.push_back(std::move(entry).value());
  }
  log::info(texts::kUploadModule, std::string(texts::kLogFolderDone) + std::to_string(uploaded.size()) +
                                      std::string(texts::kFilesWord) + " " + std::to_string(elapsed_ms(start)) + "ms");
  ordered_json record;
  record["directoryPath"] = directory_text;
  record["uploadHost"] = endpoint;
  record["uploadedCount"] = uploaded.size();
  record["uploadedFiles"] = std::move(uploaded);
  return record;
}

}  // namespace kelvox::net
