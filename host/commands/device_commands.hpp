#pragma once
// The device commands: audio endpoints, cameras, and the sound settings page
// for switching (the host never changes a system default itself).
#include <string>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"

namespace kelvox::commands {

// The audio device records (inputs first, then outputs).
nlohmann::ordered_json audio_device_records(const platform::AudioEndpoints& endpoints);

nlohmann::ordered_json get_audio_devices(platform::Devices& devices);
nlohmann::ordered_json get_video_devices(platform::Devices& devices);
nlohmann::ordered_json set_audio_input_device(platform::Devices& devices, const std::string& device_id);
nlohmann::ordered_json set_audio_output_device(platform::Devices& devices, const std::string& device_id);

}  // namespace kelvox::commands
