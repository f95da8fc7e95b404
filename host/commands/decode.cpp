/*
 * Implements the decoders named in the command table. Each decoder fills a typed record by reading
 * keys through the ArgReader in the record's declaration order. KV_TAKE returns the first failed
 * read's error at once, so keys after a failing one are never checked. A single upload template
 * serves both upload commands, differing only in the path key and the member it fills. The
 * presence of uploadToken decides whether the access keys are required.
 */
#include "commands/decode.hpp"

namespace kelvox::commands::decoders {

// Moves the value of a successful Result into target, or returns its error from the enclosing
// decoder; the do-while makes the macro one statement.
#define KV_TAKE(target, expr)               \
  do {                                      \
    auto taken = (expr);                    \
    if (!taken) return fail(taken.error()); \
    target = std::move(taken).value();      \
  } while (false)

Result<CallArgs> no_args(const ArgReader&) { return CallArgs{NoArgs{}}; }

Result<CallArgs> greet(const ArgReader& a) {
  GreetArgs r;
  KV_TAKE(r.name, a.text("name"));
  return CallArgs{std::move(r)};
}

Result<CallArgs> client_log(const ArgReader& a) {
  ClientLogArgs r;
  KV_TAKE(r.level, a.text("level"));
  // The optional module is read between level and message, so a bad module is reported before a
  // missing message.
  KV_TAKE(r.module, a.optional_text("module"));
  KV_TAKE(r.message, a.text("message"));
  return CallArgs{std::move(r)};
}

Result<CallArgs> tail(const ArgReader& a) {
  TailArgs r;
  // TailArgs and CleanupArgs hold only optional scalars, so they are copied into the variant
  // rather than moved.
  KV_TAKE(r.maxBytes, a.optional_u64("maxBytes"));
  return CallArgs{r};
}

Result<CallArgs> cleanup(const ArgReader& a) {
  CleanupArgs r;
  KV_TAKE(r.keepDays, a.optional_u32("keepDays"));
  return CallArgs{r};
}

Result<CallArgs> save_recording(const ArgReader& a) {
  SaveRecordingArgs r;
  KV_TAKE(r.fileName, a.text("fileName"));
  KV_TAKE(r.data, a.bytes("data"));
  KV_TAKE(r.recordingType, a.text("recordingType"));
  return CallArgs{std::move(r)};
}

Result<CallArgs> device_id(const ArgReader& a) {
  DeviceIdArgs r;
  KV_TAKE(r.deviceId, a.text("deviceId"));
  return CallArgs{std::move(r)};
}

Result<CallArgs> relay(const ArgReader& a) {
  net::RelayArgs r;
  KV_TAKE(r.url, a.text("url"));
  KV_TAKE(r.method, a.text("method"));
  KV_TAKE(r.headers, a.optional_text_map("headers"));
  KV_TAKE(r.body, a.optional_text("body"));
  KV_TAKE(r.timeoutSecs, a.optional_u64("timeoutSecs"));
  return CallArgs{std::move(r)};
}

// With `uploadToken` the keys are not needed (absent or empty); without it
// they are required in their place in the order.
namespace {
template <class Upload, auto Path>
Result<CallArgs> upload(const ArgReader& a, std::string_view path_key) {
  // If this read fails, has_token is false and the keys become required. For example, uploadToken:
  // 5 with no accessKey fails on accessKey before the later uploadToken read can report the bad
  // type.
  const auto token = a.optional_text("uploadToken");  // a bad value is reported in its own place below
  const bool has_token = token && token.value().has_value();
  Upload r;
  KV_TAKE(r.*Path, a.text(path_key));
  if (has_token) {
    std::optional<std::string> key;
    // With a token, an absent key becomes an empty string, so the record's key fields are plain
    // strings in both branches.
    KV_TAKE(key, a.optional_text("accessKey"));
    r.accessKey = key.value_or("");
    KV_TAKE(key, a.optional_text("secretKey"));
    r.secretKey = key.value_or("");
  } else {
    KV_TAKE(r.accessKey, a.text("accessKey"));
    KV_TAKE(r.secretKey, a.text("secretKey"));
  }
  KV_TAKE(r.bucket, a.text("bucket"));
  KV_TAKE(r.uploadHost, a.optional_text("uploadHost"));
  KV_TAKE(r.keyPrefix, a.optional_text("keyPrefix"));
  KV_TAKE(r.uploadToken, a.optional_text("uploadToken"));
  return CallArgs{std::move(r)};
}

}  // namespace

// The path member is a template argument, so one body fills filePath for single files and
// localDirectory for folders.
Result<CallArgs> upload_file(const ArgReader& a) {
  return upload<net::UploadFileArgs, &net::UploadFileArgs::filePath>(a, "filePath");
}
Result<CallArgs> upload_folder(const ArgReader& a) {
  return upload<net::UploadFolderArgs, &net::UploadFolderArgs::localDirectory>(a, "localDirectory");
}

#undef KV_TAKE

}  // namespace kelvox::commands::decoders
