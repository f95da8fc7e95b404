/*
 * Service keeps only its Config, in a shared State. handle answers every HTTP request with a JSON
 * 404, accept closes the connection's socket without replying and ignores any close error, and
 * audio_path_for maps no URL to a file.
 */
#include "eval_service.hpp"

namespace kelvox::evalsvc {

namespace http = boost::beast::http;

struct Service::State {
  Config config;
};

Service::Service(Config config) : state_(std::make_shared<State>(State{std::move(config)})) {}
Service::~Service() = default;

bool Service::owns(std::string_view target) { return target.starts_with("/eval/"); }

http::response<http::string_body> Service::handle(const http::request<http::string_body>& req) {
  http::response<http::string_body> res{http::status::not_found, req.version()};
  res.set(http::field::content_type, "application/json");
  res.body() = R"({"code":404,"message":"not found"})";
  res.prepare_payload();
  return res;
}

void Service::accept(boost::beast::tcp_stream stream, http::request<http::string_body>) {
  boost::beast::error_code ignored;
  stream.socket().close(ignored);
}

std::optional<std::filesystem::path> Service::audio_path_for(std::string_view) const { return std::nullopt; }

}  // namespace kelvox::evalsvc
