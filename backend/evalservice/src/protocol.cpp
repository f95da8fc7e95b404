/*
 * Turns Status values and result records into the JSON texts the service sends. ordered_json keeps
 * keys in insertion order, so "type" comes first and "code" comes before "message".
 */
#include "protocol.hpp"

namespace kelvox::evalsvc {

namespace {
std::string coded(std::string_view type, const Status& status) {
  nlohmann::ordered_json j;
  // An empty type omits the key, which gives the plain {"code","message"} body used for HTTP
  // refusals.
  if (!type.empty()) j["type"] = type;
  j["code"] = status.code;
  j["message"] = status.message;
  return j.dump();
}
}  // namespace

std::string error_body(const Status& status) { return coded("", status); }

std::string started_message(std::string_view session_id) {
  nlohmann::ordered_json j;
  j["type"] = "started";
  j["status"] = kStartedText;
  j["sessionId"] = session_id;
  return j.dump();
}

std::string interim_message(const nlohmann::ordered_json& record) {
  nlohmann::ordered_json j;
  j["type"] = "interim";
  j["result"] = record;
  return j.dump();
}

std::string final_message(const nlohmann::ordered_json& record) {
  nlohmann::ordered_json j;
  j["type"] = "final";
  j["result"] = record;
  // The replace handler turns invalid UTF-8 in the record into U+FFFD instead of letting dump
  // throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string warning_message(const Status& status) { return coded("warning", status); }
std::string error_message(const Status& status) { return coded("error", status); }

}  // namespace kelvox::evalsvc
