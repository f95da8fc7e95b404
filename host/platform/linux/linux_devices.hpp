#pragma once
// Audio endpoints from the PulseAudio server, cameras from video4linux, the
// sound settings from the desktop's own settings program. The pieces that
// decide are pure and take what the system said, so tests can feed them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace kelvox::platform::linux_os {

// Collects the sound server's answers; each endpoint keeps its server name
// beside it, so a partial answer can never pair a name with another entry.
class PulseAnswer {
 public:
  void add_source(std::string server_name, AudioEndpoint endpoint);
  void add_sink(std::string server_name, AudioEndpoint endpoint);
  void set_defaults(std::string source, std::string sink);
  // The endpoints with their default labels. An incomplete answer (the server
  // stopped answering) reports nothing rather than half a list.
  [[nodiscard]] AudioEndpoints finish(bool complete) const;

 private:
  struct Named {
    std::string server_name;
    AudioEndpoint endpoint;
  };
  std::vector<Named> sources_;
  std::vector<Named> sinks_;
  std::string default_source_;
  std::string default_sink_;
};

// What a video4linux node says of itself (VIDIOC_QUERYCAP).
struct VideoNode {
  std::string node;                // "video0"
  std::string card;                // the device's name
  std::string bus_info;            // the same for every node of one physical device
  std::uint32_t capabilities = 0;  // the node's own (device_caps when given)
};

// Camera records (as JSON array text): capture nodes only, one per physical
// device (its lowest-numbered node), in numeric node order.
std::string camera_list(std::vector<VideoNode> nodes);

// The nodes below a video4linux class directory, queried through `dev_dir`.
std::vector<VideoNode> video_nodes(const std::filesystem::path& v4l_dir, const std::filesystem::path& dev_dir);

// The programs that show the sound settings, best first, for the desktop
// named by XDG_CURRENT_DESKTOP (a colon-separated list).
std::vector<std::vector<std::string>> sound_settings_programs(std::string_view current_desktop);

class LinuxDevices final : public Devices {
 public:
  AudioEndpoints audio_endpoints() override;
  CameraList cameras() override;
  Done open_sound_settings() override;
};

}  // namespace kelvox::platform::linux_os
