// The object-storage stand-in: form upload checked against the published
// upload-token format, objects served publicly under /storage/<key>.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <json_depth.hpp>

#include "http/frontend.hpp"
#include "http/multipart_stream.hpp"
#include "objects/storage_upload.hpp"
#include "store/storage_ledger.hpp"

namespace kelvox::backend {
namespace {

// The buffer size from libsodium's macro includes a terminating NUL, which the resize drops.
std::string b64_urlsafe(const unsigned char* data, std::size_t len) {
  std::string out(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_URLSAFE), '\0');
  sodium_bin2base64(out.data(), out.size(), data, len, sodium_base64_VARIANT_URLSAFE);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Padded input is tried first, then unpadded. A buffer of text.size() bytes always holds the
// decoded bytes, which are shorter than their encoding. No characters are ignored, so whitespace
// fails both attempts.
std::optional<std::string> b64_urlsafe_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  for (int variant : {sodium_base64_VARIANT_URLSAFE, sodium_base64_VARIANT_URLSAFE_NO_PADDING}) {
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, variant) == 0) {
      out.resize(len);
      return out;
    }
  }
  return std::nullopt;
}

// Only the length is compared directly; the contents go through libsodium's constant-time
// comparison.
bool equal_ct(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Recomputes the storage hash of a stored file in 64 KiB reads. The last short read is still
// added, because gcount reports it after end of file ends the loop.
std::optional<std::string> file_etag(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  ObjectHash tag;
  std::string buf(1u << 16, '\0');
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    tag.add(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
  }
  return tag.finish();
}

HttpReply error(unsigned status, std::string_view text) { return HttpReply::json(status, {{"error", text}}); }

// The shift gives whole MiB rounded down: 104857600 bytes reads "100 MB".
HttpReply over_quota(const App& app) {
  return error(403, "daily storage quota exceeded: " + std::to_string(app.config.daily_storage_quota_bytes >> 20) +
                        " MB per learner per day");
}

// The learner id of a policy's endUser ("42"); 0 for none or anything else.
std::int64_t policy_owner(const Json& policy) {
  if (!policy.contains("endUser") || !policy["endUser"].is_string()) return 0;
  const std::string text = policy["endUser"].get<std::string>();
  // At most 18 digits, so stoll cannot overflow or throw: "42" gives 42, while "-1" or "4a" give
  // 0.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoll(text);
}

// The reply for a failed token check; nullopt when the token is good.
std::optional<HttpReply> token_refusal(TokenCheck check) {
  // Malformed, unknown-key and bad-signature tokens share one "bad token" reply; only expiry and
  // scope get their own message.
  switch (check) {
    case TokenCheck::ok: return std::nullopt;
    case TokenCheck::expired: return error(401, "expired token");
    case TokenCheck::wrong_scope: return error(401, "scope does not match the bucket");
    case TokenCheck::malformed:
    case TokenCheck::unknown_key:
    case TokenCheck::bad_sign: break;
  }
  return error(401, "bad token");
}

// "Audio/WAV ; rate=8000" gives "audio/wav". Only trailing spaces are removed, not leading ones.
std::string base_type(std::string_view content_type) {
  std::string t(content_type.substr(0, content_type.find(';')));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

bool accepted_type(std::string_view type) {
  return type.rfind("audio/", 0) == 0 || type == "image/png" || type == "image/jpeg" || type == "image/gif" ||
         type == "image/webp";
}

// Out of space, out of quota or over the file size limit; the callers answer these with 507 and
// every other error with 500.
bool disk_full(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

}  // namespace

// The token is accessKey:sign:policy, split at the last two colons, so only the access key may
// itself contain colons. Checks run in order: shape, access key, signature, then deadline and
// scope, and the first failure is returned. The policy is decoded only after its signature
// matches.
TokenCheck check_upload_token(std::string_view token, std::string_view access_key, std::string_view secret_key,
                              std::string_view bucket, std::int64_t now) {
  const auto last = token.rfind(':');
  // last == 0 is refused because the next search starts at last - 1.
  if (last == std::string_view::npos || last == 0) return TokenCheck::malformed;
  const auto mid = token.rfind(':', last - 1);
  if (mid == std::string_view::npos) return TokenCheck::malformed;
  const auto ak = token.substr(0, mid);
  const auto sign = token.substr(mid + 1, last - mid - 1);
  const auto policy = token.substr(last + 1);
  if (ak.empty() || sign.empty() || policy.empty()) return TokenCheck::malformed;
  // An empty configured access key matches no token.
  if (access_key.empty() || !equal_ct(ak, access_key)) return TokenCheck::unknown_key;

  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha1(), secret_key.data(), static_cast<int>(secret_key.size()),
       reinterpret_cast<const unsigned char*>(policy.data()), policy.size(), mac, &mac_len);
  // The signature covers the policy's Base64 text, not the decoded JSON, and sign must be the
  // padded URL-safe encoding of the MAC.
  if (!equal_ct(sign, b64_urlsafe(mac, mac_len))) return TokenCheck::bad_sign;

  const auto decoded = b64_urlsafe_decode(policy);
  if (!decoded) return TokenCheck::malformed;
  const Json p = parse_bounded_json(*decoded).value;
  if (!p.is_object() || !p.contains("deadline") || !p["deadline"].is_number_integer() || !p.contains("scope") ||
      !p["scope"].is_string())
    return TokenCheck::malformed;
  // A deadline equal to now still passes.
  if (p["deadline"].get<std::int64_t>() < now) return TokenCheck::expired;
  // The scope must equal the bucket exactly, so a scope that adds a key after the bucket name does
  // not match.
  if (p["scope"].get<std::string>() != bucket) return TokenCheck::wrong_scope;
  return TokenCheck::ok;
}

// Produces the format check_upload_token reads. insertOnly is always set, and endUser is written
// only for a positive owner, which policy_owner reads back.
std::string make_upload_token(std::string_view access_key, std::string_view secret_key, std::string_view bucket,
                              std::int64_t deadline, const UploadGrant& grant) {
  Json policy = Json::object();
  policy["scope"] = bucket;
  policy["deadline"] = deadline;
  policy["insertOnly"] = 1;
  policy["fsizeLimit"] = grant.size_limit;
  policy["mimeLimit"] = grant.mime_limit;
  if (grant.owner > 0) policy["endUser"] = std::to_string(grant.owner);
  const std::string text = policy.dump();
  const std::string encoded = b64_urlsafe(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha1(), secret_key.data(), static_cast<int>(secret_key.size()),
       reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size(), mac, &mac_len);
  return std::string(access_key) + ":" + b64_urlsafe(mac, mac_len) + ":" + encoded;
}

// The signature is not checked here; unreadable input gives an empty object. In part_begin this
// runs only after the token check returned ok.
Json upload_policy(std::string_view token) {
  const auto last = token.rfind(':');
  if (last == std::string_view::npos) return Json::object();
  const auto decoded = b64_urlsafe_decode(token.substr(last + 1));
  if (!decoded) return Json::object();
  Json p = parse_bounded_json(*decoded).value;
  return p.is_object() ? p : Json::object();
}

// Leading magic bytes are tested in order and the first match wins. Any ftyp box counts as
// audio/mp4, and images are not recognised, so they come out as application/octet-stream.
std::string sniff_media_type(std::string_view b) {
  auto at = [&](std::size_t off, std::string_view magic) {
    return b.size() >= off + magic.size() && b.substr(off, magic.size()) == magic;
  };
  if (at(0, "RIFF") && at(8, "WAVE")) return "audio/wav";
  if (at(4, "ftyp")) return "audio/mp4";
  if (at(0, "OggS")) return "audio/ogg";
  if (at(0, "\x1A\x45\xDF\xA3")) return "audio/webm";
  if (at(0, "ID3") ||
      (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && (static_cast<unsigned char>(b[1]) & 0xE0) == 0xE0))
    return "audio/mpeg";
  return "application/octet-stream";
}

bool mime_allowed(std::string_view limit, std::string_view type) {
  if (limit.empty()) return true;
  while (!limit.empty()) {
    const auto semi = limit.find(';');
    const auto item = limit.substr(0, semi);
    if (item == type) return true;
    if (item.size() > 2 && item.ends_with("/*") && type.starts_with(item.substr(0, item.size() - 1))) return true;
    if (semi == std::string_view::npos) break;
    limit.remove_prefix(semi + 1);
  }
  return false;
}

// The extension alone decides the type; the bytes are never read.
std::optional<std::string> stored_object_type(std::string_view name) {
  std::string type = content_type_for(name);
  if (!accepted_type(type)) return std::nullopt;
  return type;
}

// Throws when the digest context cannot be made, so an UploadReceiver, which holds one, cannot be
// constructed either.
ObjectHash::ObjectHash() : block_(EVP_MD_CTX_new()) {
  if (!block_ || EVP_DigestInit_ex(block_, EVP_sha1(), nullptr) != 1) throw std::runtime_error("sha1 unavailable");
}
ObjectHash::~ObjectHash() { EVP_MD_CTX_free(block_); }

// Blocks split at fixed 4 MiB offsets, whatever the caller's chunk sizes, so the result depends
// only on the bytes. A 5 MiB add closes one block and leaves 1 MiB open.
void ObjectHash::add(std::string_view data) {
  while (!data.empty()) {
    const auto n = std::min(kBlock - in_block_, data.size());
    EVP_DigestUpdate(block_, data.data(), n);
    in_block_ += n;
    data.remove_prefix(n);
    if (in_block_ == kBlock) close_block();
  }
}

// Appends the finished block's 20-byte SHA-1 and restarts the context for the next block.
void ObjectHash::close_block() {
  unsigned char d[SHA_DIGEST_LENGTH];
  EVP_DigestFinal_ex(block_, d, nullptr);
  digests_.append(reinterpret_cast<char*>(d), sizeof d);
  EVP_DigestInit_ex(block_, EVP_sha1(), nullptr);
  in_block_ = 0;
}

std::string ObjectHash::finish() {
  // Empty input still closes one block, hashing zero bytes.
  if (in_block_ > 0 || digests_.empty()) close_block();
  unsigned char out[1 + SHA_DIGEST_LENGTH];
  if (digests_.size() == SHA_DIGEST_LENGTH) {
    out[0] = 0x16;  // one block: its own digest
    std::memcpy(out + 1, digests_.data(), SHA_DIGEST_LENGTH);
  } else {
    out[0] = 0x96;
    // Several blocks: the SHA-1 of all block digests joined. In both cases 21 bytes encode to 28
    // characters.
    SHA1(reinterpret_cast<const unsigned char*>(digests_.data()), digests_.size(), out + 1);
  }
  return b64_urlsafe(out, sizeof out);
}

// The policy can only lower max_bytes. A negative fsizeLimit, or one above the server cap, is
// ignored, so a 100 MiB limit keeps 40 MiB. insertOnly counts only as a non-zero integer.
UploadLimits upload_limits_for_token(std::string_view token) {
  // The token's put policy may narrow the server's own limits.
  UploadLimits limits;
  const Json policy = upload_policy(token);
  if (policy.contains("fsizeLimit") && policy["fsizeLimit"].is_number_integer()) {
    const auto limit = policy["fsizeLimit"].get<std::int64_t>();
    if (limit >= 0 && static_cast<std::uint64_t>(limit) < limits.max_bytes) {
      limits.max_bytes = static_cast<std::uint64_t>(limit);
      limits.size_limit_from_policy = true;
    }
  }
  if (policy.contains("mimeLimit") && policy["mimeLimit"].is_string())
    limits.mime_limit = policy["mimeLimit"].get<std::string>();
  limits.insert_only =
      policy.contains("insertOnly") && policy["insertOnly"].is_number_integer() && policy["insertOnly"].get<int>() != 0;
  limits.owner = policy_owner(policy);
  return limits;
}

// "<origin>/storage/a/b.wav?v=1" gives "a/b.wav". A different origin, or a path that
// safe_relative_path rejects, gives nullopt.
std::optional<std::string> storage_key_of(std::string_view public_origin, std::string_view url) {
  const std::string prefix = std::string(public_origin) + "/storage/";
  if (!url.starts_with(prefix)) return std::nullopt;
  url.remove_prefix(prefix.size());
  std::string key(url.substr(0, url.find('?')));
  if (!safe_relative_path(key)) return std::nullopt;
  return key;
}

UploadReceiver::UploadReceiver(App& app, std::string_view content_type) : app_(app) {
  const std::string boundary = multipart_boundary(content_type);
  // With no boundary, stream_ stays empty; the refusal is returned before stream_ is ever used.
  if (boundary.empty()) refusal_ = error(400, "invalid multipart form");
  else stream_.emplace(boundary);
}

// A refused or abandoned upload leaves no file in storage-incoming.
UploadReceiver::~UploadReceiver() { discard_file(); }

// After a successful link the object keeps its own name, so removing the temporary one leaves it
// intact.
void UploadReceiver::discard_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
    temp_.clear();
  }
}

// A later refusal replaces an earlier one. Returning false lets each callback return this call
// directly.
bool UploadReceiver::refuse(HttpReply reply) {
  refusal_ = std::move(reply);
  discard_file();
  return false;
}

std::optional<HttpReply> UploadReceiver::feed(std::string_view bytes) {
  // Once refused, further bytes are dropped and the same reply is returned.
  if (refusal_) return refusal_;
  const auto result = stream_->feed(bytes, *this);
  // The generic 400 is used only when no callback already set a more specific refusal.
  if (result == MultipartStream::Result::malformed && !refusal_) refusal_ = error(400, "invalid multipart form");
  return refusal_;
}

bool UploadReceiver::part_begin(const PartHead& head) {
  field_.clear();
  if (head.name != "file" || !head.filename) {
    // Only token and key are kept, and only at part_end, so a key sent after the file plays no
    // part in the checks below.
    part_ = head.name == "token" || head.name == "key" ? Part::field : Part::ignored;
    field_name_ = head.name;
    return true;
  }
  // A second file part is refused, not ignored.
  if (file_seen_) return refuse(error(400, "more than one file"));
  file_seen_ = true;
  part_ = Part::file;
  // The token comes before the file: nothing of the file is kept for an unknown sender.
  if (token_.empty()) return refuse(error(401, "token not specified"));
  if (auto refused =
          token_refusal(check_upload_token(token_, app_.config.secrets.storage_access_key,
                                           app_.config.secrets.storage_secret_key, app_.config.bucket, now_seconds())))
    return refuse(std::move(*refused));
  limits_ = upload_limits_for_token(token_);
  if (key_ && !safe_relative_path(*key_)) return refuse(error(400, "invalid key"));
  if (limits_.owner > 0) {
    owner_stored_today_ = stored_bytes_on_day(app_.db, limits_.owner, now_seconds());
    // The day's total is kept so part_data can refuse as soon as the running size crosses the
    // quota.
    if (owner_stored_today_ >= app_.config.daily_storage_quota_bytes) return refuse(over_quota(app_));
  }
  const std::string declared = base_type(head.content_type);
  // The declared type may be empty or generic, but the type taken from the key, or from the file
  // name when there is no key, must be accepted.
  const std::string named = content_type_for(key_ ? *key_ : *head.filename);
  if ((!declared.empty() && declared != "application/octet-stream" && !accepted_type(declared)) ||
      !accepted_type(named))
    return refuse(error(415, "only audio and image files are accepted"));
  const auto incoming = app_.config.data_dir / "storage-incoming";
  std::error_code ec;
  std::filesystem::create_directories(incoming, ec);
  temp_ = incoming / (random_hex(12) + ".part");
  // O_EXCL makes the open fail instead of reusing an existing file with the same random name.
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    const int err = errno;
    temp_.clear();
    return refuse(disk_full(err) ? error(507, "storage is full") : error(500, "write failed"));
  }
  return true;
}

bool UploadReceiver::part_data(std::string_view bytes) {
  if (part_ == Part::field) {
    // Caps each field at kMaxFieldBytes across all of its chunks.
    if (field_.size() + bytes.size() > kMaxFieldBytes) return refuse(error(400, "form field too long"));
    field_.append(bytes);
    return true;
  }
  if (part_ != Part::file) return true;
  size_ += bytes.size();
  // Size and quota are checked before writing. With 90 MiB stored today and a 100 MiB quota, the
  // chunk that takes the file past 10 MiB is refused.
  if (size_ > limits_.max_bytes)
    return refuse(error(413, limits_.size_limit_from_policy ? "file size exceeds fsizeLimit" : "file too large"));
  if (limits_.owner > 0 &&
      owner_stored_today_ + static_cast<std::int64_t>(size_) > app_.config.daily_storage_quota_bytes)
    return refuse(over_quota(app_));
  // Only the first kSniffBytes are kept, even when they arrive over several chunks.
  if (head_.size() < kSniffBytes) head_.append(bytes.substr(0, kSniffBytes - head_.size()));
  hash_.add(bytes);
  // Partial writes loop; EINTR is retried, and a zero-byte write is treated as a full disk.
  while (!bytes.empty()) {
    const auto n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      return refuse(disk_full(err) ? error(507, "storage is full") : error(500, "write failed"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool UploadReceiver::part_end() {
  if (part_ == Part::field) {
    if (field_name_ == "token") token_ = field_;
    else if (field_name_ == "key") key_ = field_;
  } else if (part_ == Part::file) {
    // The put policy's type limit, judged from the file's own first bytes.
    if (!mime_allowed(limits_.mime_limit, sniff_media_type(head_))) return refuse(error(403, "limited mimeType"));
    // fsync before close puts the data on disk before finish links it. Close can also report
    // delayed write errors.
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
      const int err = errno;
      fd_ = -1;
      return refuse(disk_full(err) ? error(507, "storage is full") : error(500, "write failed"));
    }
    // Cleared so discard_file does not close the descriptor a second time.
    fd_ = -1;
    file_done_ = true;
  }
  part_ = Part::ignored;
  return true;
}

HttpReply UploadReceiver::finish() {
  if (refusal_) return *refusal_;
  if (stream_->finish() != MultipartStream::Result::done) return error(400, "invalid multipart form");
  // Checked again because a form without a file part never reaches part_begin, and the deadline
  // may have passed during a long upload.
  if (token_.empty()) return error(401, "token not specified");
  if (auto refused =
          token_refusal(check_upload_token(token_, app_.config.secrets.storage_access_key,
                                           app_.config.secrets.storage_secret_key, app_.config.bucket, now_seconds())))
    return *refused;
  if (!file_done_) return error(400, "file not specified");
  const std::string hash = hash_.finish();
  // Without a key the object is named by its content hash, so identical bytes get the same key.
  const std::string key = key_ ? *key_ : hash;
  if (!safe_relative_path(key)) return error(400, "invalid key");
  // A client-chosen key must carry an accepted extension; a hash key has none and is not checked.
  if (key_ && !stored_object_type(key)) return error(415, "only audio and image files are accepted");

  // Counted against the owner's day before it lands (the check that counts,
  // made atomically in the database); taken back when it does not land.
  const Charge charge = charge_object(app_.db, key, limits_.owner, static_cast<std::int64_t>(size_),
                                      app_.config.daily_storage_quota_bytes, now_seconds());
  if (charge == Charge::over_quota) return over_quota(app_);
  const auto target = app_.config.data_dir / "storage" / key;
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  // link() is insert-only: of two uploads to one key exactly one lands.
  if (::link(temp_.c_str(), target.c_str()) != 0) {
    const int err = errno;
    // The charge is undone on every link failure, including a key that already exists.
    if (charge == Charge::charged) refund_object(app_.db, key);
    if (err == EEXIST) {
      if (limits_.insert_only) return error(614, "file exists");
      // The same bytes again succeed, different bytes are refused.
      if (file_etag(target) == hash) return HttpReply::json(200, {{"hash", hash}, {"key", key}});
      return error(614, "file exists");
    }
    return disk_full(err) ? error(507, "storage is full") : error(500, "write failed");
  }
  discard_file();  // the object keeps its own link
  return HttpReply::json(200, {{"hash", hash}, {"key", key}});
}

HttpReply handle_storage(App& app, const HttpRequest& req) {
  if (req.path == "/storage/upload") {
    // Uploads are streamed by the server into an UploadReceiver; a whole body here is fed at once.
    if (req.method != "POST") return error(405, "method not allowed");
    UploadReceiver receiver(app, req.header("content-type"));
    // The first refusal ends the upload without calling finish.
    if (auto refused = receiver.feed(req.body)) return *refused;
    return receiver.finish();
  }
  if (req.method != "GET" && req.method != "HEAD") return error(405, "method not allowed");
  const std::string key = req.path.substr(std::string("/storage/").size());
  // Both a missing file and an unacceptable path get the same 404.
  if (!safe_relative_path(key)) return error(404, "no such file or directory");
  const auto path = app.config.data_dir / "storage" / key;
  // Only passive types are served as themselves; anything else is a download.
  const auto type = stored_object_type(key);
  auto r = HttpReply::from_file(path.string(), type.value_or("application/octet-stream"));
  if (!r) return error(404, "no such file or directory");
  // nosniff and a sandboxing policy hold browsers to the declared type. Names without an accepted
  // type are also sent as attachments.
  r->headers.emplace_back("X-Content-Type-Options", "nosniff");
  r->headers.emplace_back("Content-Security-Policy", "default-src 'none'; sandbox");
  if (!type) r->headers.emplace_back("Content-Disposition", "attachment");
  // Honours a Range header, if present, on the served file.
  r->apply_range(req.header("range"));
  return *r;
}

}  // namespace kelvox::backend
