/*
 * Builds the ordered JSON answers of the device commands. Every answer has the status shape of
 * success, data and message. The audio list is serialized to a string and carried in data, while
 * camera data and message pass through from the platform unchanged. Neither setter switches a
 * device: each prints a line to stdout, tries to open the system sound settings and reports
 * whether that worked, echoing the device id as data.
 */
#include "commands/device_commands.hpp"

#include <cstdio>

namespace kelvox::commands {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kNoSoundSettings = "未找到系统声音设置程序，请在系统设置中手动选择设备";

// Keys are inserted in this order into ordered_json, so the page always sees success, data and
// message in that order; an absent optional becomes null.
Json status_answer(const std::optional<std::string>& data, const std::optional<std::string>& message,
                   bool success = true) {
  Json out;
  out["success"] = success;
  out["data"] = data ? Json(*data) : Json(nullptr);
  out["message"] = message ? Json(*message) : Json(nullptr);
  return out;
}

void append_records(Json& list, const std::vector<platform::AudioEndpoint>& endpoints,
                    const std::optional<std::string>& default_name, const char* id_prefix, const char* kind,
                    const char* fallback_label) {
  for (size_t p = 0; p < endpoints.size(); ++p) {
    const auto& e = endpoints[p];
    // An unnamed endpoint gets a 1-based label from the fallback. For example, the third input
    // without a name gets the fallback followed by 3, while its deviceId uses the 0-based
    // position, input_2.
    const std::string label = e.name ? *e.name : std::string(fallback_label) + std::to_string(p + 1);
    Json record;
    // The id is only the endpoint's position in the list, so the same id can name another device
    // if the list changes between calls.
    record["deviceId"] = std::string(id_prefix) + std::to_string(p);
    record["label"] = label;
    record["kind"] = kind;
    // The default is matched by label, so two endpoints sharing the default's name are both marked
    // default.
    record["isDefault"] = default_name.has_value() && *default_name == label;
    // Channels and rate appear only when both are known, and sampleRates is then always a
    // one-element list.
    if (e.channels && e.sample_rate) {
      record["channels"] = *e.channels;
      record["sampleRates"] = Json::array({*e.sample_rate});
    }
    list.push_back(std::move(record));
  }
}

void announce(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushed at once so the line is written even when stdout is buffered, for instance toward a
  // pipe.
  std::fflush(stdout);
}

}  // namespace

Json audio_device_records(const platform::AudioEndpoints& endpoints) {
  Json list = Json::array();
  append_records(list, endpoints.inputs, endpoints.default_input_name, "input_", "audioinput", "麦克风 ");
  append_records(list, endpoints.outputs, endpoints.default_output_name, "output_", "audiooutput", "扬声器 ");
  return list;
}

Json get_audio_devices(platform::Devices& devices) {
  return status_answer(audio_device_records(devices.audio_endpoints()).dump(), std::nullopt);
}

Json get_video_devices(platform::Devices& devices) {
  const auto cams = devices.cameras();
  return status_answer(cams.data, cams.message);
}

Json set_audio_input_device(platform::Devices& devices, const std::string& device_id) {
  announce("切换音频输入设备: " + device_id + "\n");
  if (!devices.open_sound_settings()) return status_answer(device_id, std::string(kNoSoundSettings), false);
  return status_answer(device_id, "已打开系统声音设置，请选择麦克风设备");
}

Json set_audio_output_device(platform::Devices& devices, const std::string& device_id) {
  announce("切换音频输出设备: " + device_id + "\n");
  if (!devices.open_sound_settings()) return status_answer(device_id, std::string(kNoSoundSettings), false);
  return status_answer(device_id, "已打开系统声音设置，请选择输出设备");
}

}  // namespace kelvox::commands
