// Blocking clients for the tests and the benchmark: the token request and one
// WebSocket attempt.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvox::evalsvc::testing {

struct HttpAnswer {
  int status = 0;
  std::string content_type;
  std::string body;
};
HttpAnswer http_get(unsigned short port, const std::string& target);

// Asks for a token signed with `secret`; `millis` is the request's time stamp.
HttpAnswer request_token(unsigned short port, const std::string& app_id, const std::string& secret, long long millis,
                         const std::string& nonce);
long long now_millis();

class WsClient {
 public:
  explicit WsClient(unsigned short port, const std::string& target = "/eval/ws");
  ~WsClient();
  void send_text(const std::string& text);
  void send_binary(std::span<const std::uint8_t> bytes);
  // The next text message as JSON; {"closed": true} once the service closed the socket.
  nlohmann::json receive();
  // Messages until the socket closes.
  std::vector<nlohmann::json> receive_all();

 private:
  struct Impl;
  Impl* impl_;
};

// The socket's target for an access token.
inline std::string ws_target(const std::string& token) { return "/eval/ws?token=" + token; }

std::vector<std::uint8_t> pcm_bytes(std::span<const std::int16_t> samples);
nlohmann::json start_message(const std::string& token, const std::string& mode, const std::string& ref_text,
                             bool realtime = true);

}  // namespace kelvox::evalsvc::testing
