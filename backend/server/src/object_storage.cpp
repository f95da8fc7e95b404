// The object-storage stand-in: form upload checked against the published
// upload-token format, objects served publicly under /storage/<key>.
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <cstring>
#include <fstream>
#include <system_error>

#include "frontend.hpp"

namespace kelvox::backend {
namespace {

// The buffer sized by sodium_base64_ENCODED_LEN includes a terminating NUL. Trimming to strlen
// drops it while keeping any '=' padding.
std::string b64_urlsafe(const unsigned char* data, std::size_t len) {
  std::string out(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_URLSAFE), '\0');
  sodium_bin2base64(out.data(), out.size(), data, len, sodium_base64_VARIANT_URLSAFE);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Tries the padded variant first and then the unpadded one; nullopt means neither decoded. A
// buffer of text.size() bytes is enough because decoding always shrinks.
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

// Compares the bytes in constant time, but strings of different lengths return false at once.
bool equal_ct(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The service's content hash: SHA-1 over 4 MiB blocks, prefixed and Base64-encoded.
std::string etag(std::string_view data) {
  // Data of 4 MiB or less is hashed directly. Larger data is hashed block by block, and the
  // concatenated digests are hashed again: 10 MiB gives 3 blocks and 60 digest bytes. The 21-byte
  // result encodes to 28 characters.
  constexpr std::size_t kBlock = 4u << 20;
  unsigned char out[1 + SHA_DIGEST_LENGTH];
  if (data.size() <= kBlock) {
    out[0] = 0x16;
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out + 1);
  } else {
    std::string digests;
    for (std::size_t off = 0; off < data.size(); off += kBlock) {
      unsigned char d[SHA_DIGEST_LENGTH];
      const auto n = std::min(kBlock, data.size() - off);
      SHA1(reinterpret_cast<const unsigned char*>(data.data() + off), n, d);
      digests.append(reinterpret_cast<char*>(d), sizeof d);
    }
    out[0] = 0x96;
    SHA1(reinterpret_cast<const unsigned char*>(digests.data()), digests.size(), out + 1);
  }
  return b64_urlsafe(out, sizeof out);
}

// Every error reply is a JSON object with a single "error" field.
HttpReply error(unsigned status, std::string_view text) { return HttpReply::json(status, {{"error", text}}); }

// Checks run in a fixed order: multipart form, token present, token valid, file present, policy
// size and type limits, key, then the write.
HttpReply upload(App& app, const HttpRequest& req) {
  auto parts = parse_multipart(req.header("content-type"), req.body);
  if (!parts) return error(400, "invalid multipart form");
  std::string token, key;
  const FormPart* file = nullptr;
  bool has_key = false;
  // A repeated part name overwrites the earlier one. file points into parts, which lives until
  // this function returns.
  for (const auto& p : *parts) {
    if (p.name == "token") token = p.data;
    else if (p.name == "key") { key = p.data; has_key = true; }
    else if (p.name == "file") file = &p;
  }
  if (token.empty()) return error(401, "token not specified");
  // Each failure returns 401, and malformed, unknown-key and bad-signature tokens share one
  // message.
  switch (check_upload_token(token, app.config.secrets.storage_access_key, app.config.secrets.storage_secret_key,
                             app.config.bucket, now_seconds())) {
    case TokenCheck::ok: break;
    case TokenCheck::expired: return error(401, "expired token");
    case TokenCheck::wrong_scope: return error(401, "scope does not match the bucket");
    case TokenCheck::malformed:
    case TokenCheck::unknown_key:
    case TokenCheck::bad_sign: return error(401, "bad token");
  }
  if (!file) return error(400, "file not specified");
  // Limits of the put policy.
  const Json policy = upload_policy(token);
  if (policy.contains("fsizeLimit") && policy["fsizeLimit"].is_number_integer() &&
      static_cast<std::int64_t>(file->data.size()) > policy["fsizeLimit"].get<std::int64_t>())
    return error(413, "file size exceeds fsizeLimit");
  if (policy.contains("mimeLimit") && policy["mimeLimit"].is_string() &&
      !mime_allowed(policy["mimeLimit"].get<std::string>(), sniff_media_type(file->data)))
    return error(403, "limited mimeType");
  const bool insert_only = policy.contains("insertOnly") && policy["insertOnly"].is_number_integer() &&
                           policy["insertOnly"].get<int>() != 0;
  const std::string hash = etag(file->data);
  // Without a key field, the object is stored under its content hash.
  if (!has_key) key = hash;
  if (!safe_relative_path(key)) return error(400, "invalid key");

  const auto root = app.config.data_dir / "storage";
  const auto target = root / key;
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  // With insertOnly set, an existing key is refused. Otherwise the stored file, read up to 1 GiB,
  // is compared by hash: the same bytes return 200 and different bytes return 614.
  if (std::filesystem::exists(target, ec)) {
    if (insert_only) return error(614, "file exists");
    // Bucket scope: the same bytes again succeed, different bytes are refused.
    auto existing = read_file(target.string(), 1u << 30);
    if (existing && etag(*existing) == hash) return HttpReply::json(200, {{"hash", hash}, {"key", key}});
    return error(614, "file exists");
  }
  // Writing to a randomly suffixed part file and renaming means readers never see a partial
  // object, and concurrent uploads never share a part file.
  const auto tmp = target.string() + ".part-" + random_hex(6);
  {
    std::ofstream out(tmp, std::ios::binary);
    out.write(file->data.data(), static_cast<std::streamsize>(file->data.size()));
    // A failed write removes the part file and returns 500.
    if (!out) {
      std::filesystem::remove(tmp, ec);
      return error(500, "write failed");
    }
  }
  std::filesystem::rename(tmp, target, ec);
  if (ec) return error(500, "write failed");
  return HttpReply::json(200, {{"hash", hash}, {"key", key}});
}

}  // namespace

// The token has the form access-key:signature:policy. Splitting at the last two colons lets the
// access key itself contain colons. Steps run in order: format, key, signature over the encoded
// policy, decode, fields, deadline, scope.
TokenCheck check_upload_token(std::string_view token, std::string_view access_key, std::string_view secret_key,
                              std::string_view bucket, std::int64_t now) {
  const auto last = token.rfind(':');
  if (last == std::string_view::npos || last == 0) return TokenCheck::malformed;
  const auto mid = token.rfind(':', last - 1);
  if (mid == std::string_view::npos) return TokenCheck::malformed;
  const auto ak = token.substr(0, mid);
  const auto sign = token.substr(mid + 1, last - mid - 1);
  const auto policy = token.substr(last + 1);
  if (ak.empty() || sign.empty() || policy.empty()) return TokenCheck::malformed;
  // An empty configured access key rejects every token, so without secrets every upload is
  // refused.
  if (access_key.empty() || !equal_ct(ak, access_key)) return TokenCheck::unknown_key;

  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha1(), secret_key.data(), static_cast<int>(secret_key.size()),
       reinterpret_cast<const unsigned char*>(policy.data()), policy.size(), mac, &mac_len);
  // The signature is compared as URL-safe Base64 text, in the same form that make_upload_token
  // produces.
  if (!equal_ct(sign, b64_urlsafe(mac, mac_len))) return TokenCheck::bad_sign;

  const auto decoded = b64_urlsafe_decode(policy);
  if (!decoded) return TokenCheck::malformed;
  const Json p = Json::parse(*decoded, nullptr, false);
  if (!p.is_object() || !p.contains("deadline") || !p["deadline"].is_number_integer() || !p.contains("scope") ||
      !p["scope"].is_string())
    return TokenCheck::malformed;
  // A deadline equal to now still passes; deadline 100 at now 101 is expired.
  if (p["deadline"].get<std::int64_t>() < now) return TokenCheck::expired;
  if (p["scope"].get<std::string>() != bucket) return TokenCheck::wrong_scope;
  return TokenCheck::ok;
}

// Produces tokens that check_upload_token accepts. insertOnly is always 1, so uploads made with
// these tokens never replace an object.
std::string make_upload_token(std::string_view access_key, std::string_view secret_key, std::string_view bucket,
                              std::int64_t deadline, const UploadGrant& grant) {
  Json policy = Json::object();
  policy["scope"] = bucket;
  policy["deadline"] = deadline;
  policy["insertOnly"] = 1;
  policy["fsizeLimit"] = grant.size_limit;
  policy["mimeLimit"] = grant.mime_limit;
  // The encoded policy text is what gets signed, matching the bytes that check_upload_token
  // verifies.
  const std::string text = policy.dump();
  const std::string encoded = b64_urlsafe(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha1(), secret_key.data(), static_cast<int>(secret_key.size()),
       reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size(), mac, &mac_len);
  return std::string(access_key) + ":" + b64_urlsafe(mac, mac_len) + ":" + encoded;
}

// Does no signature check, so callers verify the token first. Any failure gives an empty object,
// which imposes no limits.
Json upload_policy(std::string_view token) {
  const auto last = token.rfind(':');
  if (last == std::string_view::npos) return Json::object();
  const auto decoded = b64_urlsafe_decode(token.substr(last + 1));
  if (!decoded) return Json::object();
  Json p = Json::parse(*decoded, nullptr, false);
  return p.is_object() ? p : Json::object();
}

// Matches fixed signature bytes at known offsets. MPEG is recognised by an ID3 tag or by a first
// byte of 0xFF with the top three bits of the second byte set. Anything else is
// application/octet-stream.
std::string sniff_media_type(std::string_view b) {
  auto at = [&](std::size_t off, std::string_view magic) { return b.size() >= off + magic.size() && b.substr(off, magic.size()) == magic; };
  if (at(0, "RIFF") && at(8, "WAVE")) return "audio/wav";
  if (at(4, "ftyp")) return "audio/mp4";
  if (at(0, "OggS")) return "audio/ogg";
  if (at(0, "\x1A\x45\xDF\xA3")) return "audio/webm";
  if (at(0, "ID3") || (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && (static_cast<unsigned char>(b[1]) & 0xE0) == 0xE0))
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

// /storage/upload accepts POST only. Other paths answer GET and HEAD with the stored file, read
// whole up to 256 MiB.
HttpReply handle_storage(App& app, const HttpRequest& req) {
  if (req.path == "/storage/upload") {
    if (req.method != "POST") return error(405, "method not allowed");
    return upload(app, req);
  }
  if (req.method != "GET" && req.method != "HEAD") return error(405, "method not allowed");
  // Relies on routing having matched the "/storage/" prefix.
  const std::string key = req.path.substr(std::string("/storage/").size());
  if (!safe_relative_path(key)) return error(404, "no such file or directory");
  const auto path = app.config.data_dir / "storage" / key;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return error(404, "no such file or directory");
  auto data = read_file(path.string(), 256u << 20);
  // Any failed read returns 500, not 404.
  if (!data) return error(500, "read failed");
  HttpReply r;
  r.content_type = content_type_for(key);
  r.body = std::move(*data);
  return r;
}

}  // namespace kelvox::backend
