/*
 * Holds the fixed texts that the relay and upload commands log and answer, as constexpr string
 * views, so every caller concatenates the same wording with its cause, path or status. The module
 * names tag log lines. Texts that end in a space, a colon and space or "=" are prefixes that
 * something follows, and kFilesWord begins with a space so it can follow a count directly.
 */
#pragma once
// The exact texts the task commands log and answer, kept in one place.
#include <string_view>

namespace kelvox::net::texts {

inline constexpr std::string_view kHttpModule = "http";
inline constexpr std::string_view kUploadModule = "upload";

// Shared by the relay and the uploads when libcurl cannot give us a handle.
inline constexpr std::string_view kClientBuildFailed = "创建 HTTP 客户端失败: ";

// Relay.
inline constexpr std::string_view kUnsupportedMethod = "不支持的 HTTP 方法: ";
// The relay's answers start with kRequestFailed when sending fails and with kReadResponseFailed
// when a head arrived but reading did not finish, each followed by the cause.
inline constexpr std::string_view kRequestFailed = "请求失败: ";
inline constexpr std::string_view kReadResponseFailed = "读取响应失败: ";
// These go after the method and URL in relay error lines. The send line then adds the elapsed
// milliseconds and "err=", and the read line adds the status and "err=".
inline constexpr std::string_view kLogSendFailed = " 发送失败 ";
inline constexpr std::string_view kLogReadFailed = " 读取响应失败 status=";

// Upload.
inline constexpr std::string_view kFileMissing = "文件不存在: ";
inline constexpr std::string_view kNotAFile = "给定路径不是文件: ";
inline constexpr std::string_view kDirectoryMissing = "目录不存在: ";
inline constexpr std::string_view kNotADirectory = "给定路径不是目录: ";
inline constexpr std::string_view kNothingToUpload = "目录中没有可上传的文件: ";
inline constexpr std::string_view kReadFileFailed = "读取文件失败 ";
inline constexpr std::string_view kUploadFailed = "上传到七牛云失败 ";
inline constexpr std::string_view kParseAnswerFailed = "解析七牛云响应失败 ";
inline constexpr std::string_view kEmptyBody = "<empty>";
inline constexpr std::string_view kLogUploadFile = "→ 上传文件 ";
inline constexpr std::string_view kLogUploadFailed = "✗ 上传失败 ";
inline constexpr std::string_view kLogUploadDone = "← 上传成功 ";
inline constexpr std::string_view kLogUploadFolder = "→ 上传目录 ";
inline constexpr std::string_view kLogFolderDone = "← 目录上传完成 ";
inline constexpr std::string_view kFilesWord = " 个文件";

// Causes of our own making (library causes come from libcurl and the OS).
inline constexpr std::string_view kSchemeRefused = "only http and https URLs are relayed, refused scheme: ";
// refuse_url answers this when no scheme is found. kSchemeRefused is followed by the lower-cased
// scheme, with non-printable bytes shown as '?'.
inline constexpr std::string_view kNoScheme = "only absolute http and https URLs are relayed";
// This is followed by the quoted header name. kBadHeaderValue names only the header and never
// shows its value.
inline constexpr std::string_view kBadHeaderName = "invalid header name: ";
inline constexpr std::string_view kBadHeaderValue = "invalid header value for: ";
inline constexpr std::string_view kDowngradeRefused = "refused a redirect from https to http: ";
// The relay answers this when another redirect is offered at hop kMaxRedirects. The number is
// written into the text and does not follow the constant.
inline constexpr std::string_view kTooManyRedirects = "Maximum (10) redirects followed";
// The relay appends the milliseconds already spent and " milliseconds" when the budget is gone
// before a hop starts.
inline constexpr std::string_view kTimedOut = "Operation timed out after ";
inline constexpr std::string_view kNotAFileInside = "not a file of the application's data folder: ";
inline constexpr std::string_view kNotARecording = "not a file of the application's recording folders: ";

}  // namespace kelvox::net::texts
