// Status codes and texts of the evaluation service (one place), and the JSON
// messages it sends on the WebSocket. The kit shows `message` to the learner.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelvox::evalsvc {

struct Status {
  int code;
  int http_status;  // for the plain-HTTP answers (token); 0 on the socket
  std::string_view message;
};

namespace status {
// access token
inline constexpr Status kMissingParameter{40001, 400, "请求参数不完整"};
inline constexpr Status kUnknownApp{40101, 401, "应用标识无效"};
inline constexpr Status kBadSignature{40102, 401, "签名校验失败"};
inline constexpr Status kStaleTimestamp{40103, 401, "请求时间戳已过期"};
inline constexpr Status kReplayedNonce{40104, 401, "请求已被使用"};
inline constexpr Status kBadToken{40105, 401, "访问令牌无效或已过期"};
inline constexpr Status kBusy{42901, 429, "请求过于频繁，请稍后再试"};
// session
inline constexpr Status kBadMessage{40010, 0, "消息格式错误"};
inline constexpr Status kMissingLangType{40011, 0, "缺少评测语言类型"};
inline constexpr Status kBadMode{40012, 0, "评测模式无效"};
inline constexpr Status kEmptyRefText{40013, 0, "评测文本为空"};
inline constexpr Status kBadRefText{40014, 0, "评测文本格式错误"};
inline constexpr Status kBadAudioFormat{40015, 0, "不支持的音频格式，需要 16 kHz 单声道 16 位 PCM"};
inline constexpr Status kNotStarted{40016, 0, "评测尚未开始"};
inline constexpr Status kAlreadyStarted{40017, 0, "本次评测已经开始"};
inline constexpr Status kTooDeep{40018, 0, "消息嵌套层级过深"};
inline constexpr Status kStartTimeout{40801, 0, "等待评测开始超时"};
inline constexpr Status kIdleTimeout{40802, 0, "评测会话空闲超时"};
inline constexpr Status kSessionTooLong{40803, 0, "评测会话时间过长"};
inline constexpr Status kNoAudio{40804, 0, "长时间未收到录音，评测已结束"};
inline constexpr Status kTooMuchAudio{41301, 0, "录音时长超出上限"};
inline constexpr Status kEvaluationFailed{50001, 0, "评测失败"};
inline constexpr Status kStorageFailed{50002, 0, "录音保存失败"};
// warnings that come with a final result the evaluator could not score
inline constexpr Status kSilence{30001, 0, "未检测到有效语音"};
inline constexpr Status kClipping{30002, 0, "录音音量过大，声音失真"};
inline constexpr Status kTooShort{30003, 0, "录音时间过短"};
}  // namespace status

inline constexpr std::string_view kStartedText = "started";

// {"code":…, "message":…} — the body of a refused HTTP request.
std::string error_body(const Status& status);

// Socket messages (text frames, one JSON object each, told apart by `type`).
std::string started_message(std::string_view session_id);
std::string interim_message(const nlohmann::ordered_json& record);
std::string final_message(const nlohmann::ordered_json& record);
std::string warning_message(const Status& status);
std::string error_message(const Status& status);

}  // namespace kelvox::evalsvc
