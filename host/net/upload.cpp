// Object-storage form upload: one file, or every file below a directory, each
// signed with an upload token built here. The secret key only signs; it never
// reaches a log line or an error text. Logs under "upload".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/app_paths.hpp"
#include "core/contained_path.hpp"
#include "log/log_writer.hpp"
#include "net/curl_transfer.hpp"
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

Result<std::string> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::system_category().message(errno));
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(std::system_category().message(err));
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// A form-data parameter value between quotes, escaped the way browsers do.
std::string quoted_form_value(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

// Parts token, key and file, in that order. The file part carries its file
// name in a disposition we write ourselves: given a file name, libcurl would
// also guess a content type from it, and the part has none of its own.
Result<CurlMime> build_form(CURL* easy, const std::string& token, const std::string& key,
                            const std::string& file_name, const std::string& bytes) {
  CurlMime form(curl_mime_init(easy));
  if (!form) return fail("curl_mime_init failed");
  auto add = [&form](const std::string& data) -> curl_mimepart* {
    curl_mimepart* part = curl_mime_addpart(form.get());
    if (part == nullptr || curl_mime_data(part, data.data(), data.size()) != CURLE_OK) return nullptr;
    return part;
  };
  curl_mimepart* token_part = add(token);
  curl_mimepart* key_part = add(key);
  curl_mimepart* file_part = add(bytes);
  if (token_part == nullptr || key_part == nullptr || file_part == nullptr ||
      curl_mime_name(token_part, "token") != CURLE_OK || curl_mime_name(key_part, "key") != CURLE_OK) {
    return fail("cannot build the upload form");
  }
  const std::string disposition =
      "Content-Disposition: form-data; name=\"file\"; filename=\"" + quoted_form_value(file_name) + "\"";
  CurlSlist headers(curl_slist_append(nullptr, disposition.c_str()));
  if (!headers || curl_mime_headers(file_part, headers.get(), 1) != CURLE_OK) {
    return fail("cannot build the upload form");
  }
  (void)headers.release();  // the part owns the list now
  return form;
}

struct UploadTarget {
  fs::path path;
  std::string path_text;
  std::string key;
};

// Sends one file and answers its uploaded file entry. With `logged`, writes
// the request, failure and success lines of a single-file upload.
Answer upload_one(CURL* easy, const std::string& endpoint, const std::string& token, const UploadTarget& target,
                  bool logged, TransferStop* stop) {
  auto bytes = read_whole_file(target.path);
  if (!bytes) {
    return fail(std::string(texts::kReadFileFailed) + target.path_text + ": " + bytes.error());
  }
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

  auto form = build_form(easy, token, target.key, upload::form_file_name(target.path), bytes.value());
  if (!form) return send_failed(form.error());
  curl_easy_setopt(easy, CURLOPT_URL, endpoint.c_str());
  curl_easy_setopt(easy, CURLOPT_MIMEPOST, form.value().get());
  const TransferResult result = perform_transfer(easy, stop);
  curl_easy_setopt(easy, CURLOPT_MIMEPOST, nullptr);  // the form dies with this frame
  if (!result.head_received) return send_failed(result.cause);

  if (result.status < 200 || result.status > 299) {
    const std::string body = result.completed ? utf8_lossy(result.body) : std::string(texts::kEmptyBody);
    const std::string status = status_text(result.status);
    if (logged) {
      log::error(texts::kUploadModule, std::string(texts::kLogUploadFailed) + target.path_text + " status=" +
                                           status + " body=" + body);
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

  std::error_code ec;
  const std::uintmax_t size = fs::file_size(target.path, ec);
  const std::uint64_t length = ec ? 0 : static_cast<std::uint64_t>(size);
  if (logged) {
    log::info(texts::kUploadModule, std::string(texts::kLogUploadDone) + target.path_text + " -> key=" + target.key +
                                        " " + std::to_string(length) + "B " + std::to_string(elapsed_ms(start)) +
                                        "ms");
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

// A handle for uploads: a connect time-out and a stall limit, but no limit on
// the whole transfer (large files on slow links take as long as they take).
Result<CurlEasy> upload_handle(const CallContext& context) {
  auto handle = new_easy_handle();
  if (!handle) return handle;
  CURL* easy = handle.value().get();
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(context.upload_connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kUploadLowSpeedBytes);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(context.upload_stall_time.count()));
  return handle;
}

// The caller's token, else one signed here with the caller's keys.
std::string token_for(const std::optional<std::string>& given, const std::string& access_key,
                      const std::string& secret_key, const std::string& bucket) {
  if (given) return *given;
  return upload::upload_token(access_key, secret_key, bucket, upload::deadline_from_now());
}

// For the page: the file must lie in the data folder once links are resolved.
std::optional<std::string> refuse_file(const Reach& reach, const fs::path& path) {
  if (!reach.upload_root) return std::nullopt;
  auto inside = resolve_inside(path, *reach.upload_root);
  if (!inside) return std::string(texts::kNotAFileInside) + path_to_text(path);
  return std::nullopt;
}

}  // namespace

Answer upload_single_file_to_qiniu(const UploadFileArgs& args, const CallContext& context) {
  const fs::path path(args.filePath);
  const std::string path_text = path_to_text(path);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) return fail(std::string(texts::kFileMissing) + path_text);
  if (!fs::is_regular_file(status)) return fail(std::string(texts::kNotAFile) + path_text);
  if (auto cause = refuse_file(context.reach, path)) {
    return fail(std::string(texts::kUploadFailed) + path_text + ": " + *cause);
  }

  const std::string endpoint = upload::upload_endpoint(args.uploadHost);
  if (auto cause = context.reach.refuse_upload_endpoint(endpoint)) {
    return fail(std::string(texts::kUploadFailed) + path_text + ": " + *cause);
  }
  const std::string token = token_for(args.uploadToken, args.accessKey, args.secretKey, args.bucket);
  auto handle = upload_handle(context);
  if (!handle) return fail(std::string(texts::kClientBuildFailed) + handle.error());

  const UploadTarget target{path, path_text, upload::single_file_key(path, app_data_dir(), args.keyPrefix)};
  auto entry = upload_one(handle.value().get(), endpoint, token, target, true, context.stop);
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
  if (auto cause = refuse_file(context.reach, directory)) {
    return fail(std::string(texts::kUploadFailed) + directory_text + ": " + *cause);
  }

  const std::string endpoint = upload::upload_endpoint(args.uploadHost);
  if (auto cause = context.reach.refuse_upload_endpoint(endpoint)) {
    return fail(std::string(texts::kUploadFailed) + directory_text + ": " + *cause);
  }
  const std::string token = token_for(args.uploadToken, args.accessKey, args.secretKey, args.bucket);
  auto handle = upload_handle(context);
  if (!handle) return fail(std::string(texts::kClientBuildFailed) + handle.error());

  std::vector<fs::path> files;
  collect_files(directory, files);
  if (files.empty()) return fail(std::string(texts::kNothingToUpload) + directory_text);
  // A link inside the folder may point anywhere; each file is checked, and
  // nothing is sent when one lies outside.
  for (const fs::path& file : files) {
    if (auto cause = refuse_file(context.reach, file)) {
      return fail(std::string(texts::kUploadFailed) + path_to_text(file) + ": " + *cause);
    }
  }

  const auto start = Clock::now();
  log::info(texts::kUploadModule, std::string(texts::kLogUploadFolder) + directory_text + " (" +
                                      std::to_string(files.size()) + std::string(texts::kFilesWord) +
                                      ") host=" + endpoint);
  ordered_json uploaded = ordered_json::array();
  for (const fs::path& file : files) {
    const UploadTarget target{file, path_to_text(file), upload::folder_file_key(directory, file, args.keyPrefix)};
    auto entry = upload_one(handle.value().get(), endpoint, token, target, false, context.stop);
    if (!entry) return entry;  // stop at the first failure; earlier files stay uploaded
    uploaded.push_back(std::move(entry).value());
  }
  log::info(texts::kUploadModule, std::string(texts::kLogFolderDone) + std::to_string(uploaded.size()) +
                                      std::string(texts::kFilesWord) + " " + std::to_string(elapsed_ms(start)) +
                                      "ms");
  ordered_json record;
  record["directoryPath"] = directory_text;
  record["uploadHost"] = endpoint;
  record["uploadedCount"] = uploaded.size();
  record["uploadedFiles"] = std::move(uploaded);
  return record;
}

}  // namespace kelvox::net
