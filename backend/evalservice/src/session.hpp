// One WebSocket session = one evaluation attempt.
//
// The connection is opened at …/ws?token=<access token>.
// Client → service: a text frame {"cmd":"start","coreType":{…},
// "params":{"mode":…,"refText":…}}, then binary frames of 16 kHz mono s16le
// PCM, then {"cmd":"stop"} (or {"cmd":"cancel"}, or just closing).
// Service → client: {"type":"started"}, {"type":"interim","result":{…}} while
// audio arrives (when coreType.realtime), then {"type":"warning",…} when the
// recording could not be assessed and {"type":"final","result":{…}}; or
// {"type":"error","code":…,"message":…} — after a final result or an error
// the service closes the socket.
#pragma once

#include <memory>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "service_state.hpp"

namespace kelvox::evalsvc {

// `token` was checked before the upgrade; the session holds its slot while open.
void run_session(std::shared_ptr<Service::State> state, boost::beast::tcp_stream stream,
                 boost::beast::http::request<boost::beast::http::string_body> upgrade, std::string token,
                 std::unique_ptr<SessionSlots::Slot> slot);

}  // namespace kelvox::evalsvc
