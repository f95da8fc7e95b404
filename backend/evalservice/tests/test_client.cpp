/*
 * Blocking client helpers for the service tests, each building its own io_context and loopback
 * connection, so no caller needs a running event loop. http_get sends one HTTP/1.1 GET and reads
 * one reply. request_token signs the app id, time stamp and nonce with sign_token_request and
 * sends them as query fields through http_get. WsClient holds one WebSocket: it is built on a
 * ws_target, then takes a start_message and pcm_bytes audio, and returns JSON replies until
 * receive reports the close.
 */
#include "test_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "token_authority.hpp"

namespace kelvox::evalsvc::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

HttpAnswer http_get(unsigned short port, const std::string& target) {
  net::io_context io;
  beast::tcp_stream stream(io);
  // Connect, write and read use Beast's throwing overloads, so a refused port or a malformed reply
  // surfaces as an exception in the test; only the shutdown error is ignored.
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1");
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  // A reply without a Content-Type header yields an empty content_type, since Beast returns an
  // empty value for an absent field.
  return {static_cast<int>(res.result_int()), std::string(res[http::field::content_type]), res.body()};
}

long long now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

HttpAnswer request_token(unsigned short port, const std::string& app_id, const std::string& secret, long long millis,
                         const std::string& nonce) {
  const auto timestamp = std::to_string(millis);
  const auto signature = sign_token_request(secret, app_id, timestamp, nonce);
  return http_get(
      port, "/eval/token?appId=" + app_id + "&timestamp=" + timestamp + "&nonce=" + nonce + "&signature=" + signature);
}

// io is declared before ws because ws is built on it, and members are constructed in declaration
// order.
struct WsClient::Impl {
  net::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  bool closed = false;
};

WsClient::WsClient(unsigned short port, const std::string& target) : impl_(new Impl) {
  impl_->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  impl_->ws.handshake("127.0.0.1:" + std::to_string(port), target);
}

WsClient::~WsClient() {
  if (!impl_->closed) {
    beast::error_code ignored;
    // Sends a normal close only if no read has failed yet; close errors are ignored so the
    // destructor does not throw.
    impl_->ws.close(websocket::close_code::normal, ignored);
  }
  delete impl_;
}

void WsClient::send_text(const std::string& text) {
  impl_->ws.text(true);
  impl_->ws.write(net::buffer(text));
}

void WsClient::send_binary(std::span<const std::uint8_t> bytes) {
  impl_->ws.binary(true);
  impl_->ws.write(net::buffer(bytes.data(), bytes.size()));
}

nlohmann::json WsClient::receive() {
  // After a failed read, later calls return the marker without touching the socket, so they never
  // block.
  if (impl_->closed) return {{"closed", true}};
  beast::flat_buffer buffer;
  beast::error_code ec;
  // Any read error, including an orderly close by the service, is treated as closed, and its
  // reason is dropped.
  impl_->ws.read(buffer, ec);
  if (ec) {
    impl_->closed = true;
    return {{"closed", true}};
  }
  // Binary frames are parsed as JSON too; a payload that is not JSON makes parse throw.
  return nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
}

std::vector<nlohmann::json> WsClient::receive_all() {
  std::vector<nlohmann::json> messages;
  // Stops at the first object with a "closed" key, so a service message carrying that key would
  // also end the list.
  for (auto message = receive(); !message.contains("closed"); message = receive()) messages.push_back(message);
  return messages;
}

std::vector<std::uint8_t> pcm_bytes(std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (const auto sample : samples) {
    // Each sample is sent little-endian through its unsigned bit pattern: -2 becomes 0xFFFE and is
    // written as 0xFE, then 0xFF.
    const auto value = static_cast<std::uint16_t>(sample);
    bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  return bytes;
}

nlohmann::json start_message(const std::string& token, const std::string& mode, const std::string& ref_text,
                             bool realtime) {
  // Every coreType setting except realtime is fixed, so audio sent after this message is always
  // described as 16 kHz PCM.
  return {{"cmd", "start"},
          {"token", token},
          {"coreType",
           {{"langType", "zh-cmn-Hans-CN"},
            {"sampleRate", 16000},
            {"format", "pcm"},
            {"audioUrl", true},
            {"realtime", realtime},
            {"precision", "0"},
            {"pauseInterval", 400}}},
          {"params", {{"mode", mode}, {"refText", ref_text}}}};
}

}  // namespace kelvox::evalsvc::testing
