#include "platform/linux/linux_devices.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/app_paths.hpp"
#include "platform/linux/spawn.hpp"
#include "platform/windows/windows_logic.hpp"

namespace kelvox::platform::linux_os {
namespace {

constexpr auto kPulseDeadline = std::chrono::seconds(3);

struct PulseQuery {
  AudioEndpoints result;
  std::string default_source;
  std::string default_sink;
  std::vector<std::string> source_names;
  std::vector<std::string> sink_names;
  int pending = 0;
};

AudioEndpoint endpoint_of(const char* description, const pa_sample_spec& spec) {
  AudioEndpoint e;
  if (description != nullptr && *description != '\0') e.name = kelvox::utf8_lossy(description);
  if (pa_sample_spec_valid(&spec) != 0) {
    e.channels = spec.channels;
    e.sample_rate = spec.rate;
  }
  return e;
}

void on_server(pa_context*, const pa_server_info* info, void* user) {
  auto* q = static_cast<PulseQuery*>(user);
  if (info != nullptr) {
    if (info->default_source_name != nullptr) q->default_source = info->default_source_name;
    if (info->default_sink_name != nullptr) q->default_sink = info->default_sink_name;
  }
  --q->pending;
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* q = static_cast<PulseQuery*>(user);
  if (eol != 0) {
    --q->pending;
    return;
  }
  // Monitor sources mirror an output; they are not microphones.
  if (info == nullptr || info->monitor_of_sink != PA_INVALID_INDEX) return;
  q->result.inputs.push_back(endpoint_of(info->description, info->sample_spec));
  q->source_names.emplace_back(info->name != nullptr ? info->name : "");
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* q = static_cast<PulseQuery*>(user);
  if (eol != 0) {
    --q->pending;
    return;
  }
  if (info == nullptr) return;
  q->result.outputs.push_back(endpoint_of(info->description, info->sample_spec));
  q->sink_names.emplace_back(info->name != nullptr ? info->name : "");
}

std::optional<std::string> label_of(const std::vector<std::string>& names, const std::vector<AudioEndpoint>& eps,
                                    const std::string& wanted) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == wanted) return eps[i].name;
  return std::nullopt;
}

// Runs the main loop until `done` or the deadline; false on failure or time-out.
template <class Pred>
bool run_until(pa_mainloop* loop, std::chrono::steady_clock::time_point deadline, Pred done) {
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (pa_mainloop_prepare(loop, 50000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
      return false;
  }
  return true;
}

}  // namespace

AudioEndpoints LinuxDevices::audio_endpoints() {
  PulseQuery q;
  pa_mainloop* loop = pa_mainloop_new();
  if (loop == nullptr) return {};
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "Kelvox");
  const auto deadline = std::chrono::steady_clock::now() + kPulseDeadline;
  if (ctx != nullptr && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const bool ready = run_until(loop, deadline, [&] {
      const auto s = pa_context_get_state(ctx);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (ready && pa_context_get_state(ctx) == PA_CONTEXT_READY) {
      q.pending = 3;
      for (pa_operation* op : {pa_context_get_server_info(ctx, on_server, &q),
                               pa_context_get_source_info_list(ctx, on_source, &q),
                               pa_context_get_sink_info_list(ctx, on_sink, &q)}) {
        if (op != nullptr) {
          pa_operation_unref(op);
        } else {
          --q.pending;
        }
      }
      if (!run_until(loop, deadline, [&] { return q.pending <= 0; })) q.result = {};
    }
    pa_context_disconnect(ctx);
  }
  if (ctx != nullptr) pa_context_unref(ctx);
  pa_mainloop_free(loop);
  q.result.default_input_name = label_of(q.source_names, q.result.inputs, q.default_source);
  q.result.default_output_name = label_of(q.sink_names, q.result.outputs, q.default_sink);
  return q.result;
}

std::string cameras_from_sysfs(const std::filesystem::path& v4l_dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> nodes;
  std::error_code ec;
  for (fs::directory_iterator it(v4l_dir, ec), end; !ec && it != end; it.increment(ec)) nodes.push_back(it->path());
  std::sort(nodes.begin(), nodes.end());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  size_t position = 0;
  for (const fs::path& node : nodes) {
    std::string name;
    std::ifstream in(node / "name");
    std::getline(in, name);
    const std::string id = kelvox::utf8_lossy(node.filename().native());
    list.push_back({{"deviceId", windows::camera_device_id(id, position)},
                    {"label", name.empty() ? "摄像头 " + std::to_string(position + 1) : kelvox::utf8_lossy(name)},
                    {"kind", "videoinput"}});
    ++position;
  }
  return list.dump();
}

Devices::CameraList LinuxDevices::cameras() { return {cameras_from_sysfs("/sys/class/video4linux"), std::nullopt}; }

void LinuxDevices::open_sound_settings() { spawn_detached({"pavucontrol"}); }

}  // namespace kelvox::platform::linux_os
