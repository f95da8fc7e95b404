/*
 * Lists the Linux machine's audio endpoints, cameras and sound-settings programs. Audio comes from
 * one connection to the PulseAudio server that runs three queries: the server info for the default
 * names, the source list and the sink list. The replies go into a PulseQuery, then through
 * PulseAnswer into AudioEndpoints. Cameras come from querying each video4linux device node;
 * camera_list then filters, sorts and deduplicates those nodes into JSON. The sound settings are
 * opened by trying candidate programs in order until one starts.
 */
#include "platform/linux/linux_devices.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <pulse/pulseaudio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "core/app_paths.hpp"
#include "platform/linux/spawn.hpp"
#include "platform/windows/windows_logic.hpp"

namespace kelvox::platform::linux_os {
namespace {

// audio_endpoints computes one deadline before connecting, so this bounds connecting and querying
// together, not each step.
constexpr auto kPulseDeadline = std::chrono::seconds(3);

// The name stays unset when the description is null or empty. Channels and rate are kept only when
// PulseAudio calls the sample spec valid.
AudioEndpoint endpoint_of(const char* description, const pa_sample_spec& spec) {
  AudioEndpoint e;
  if (description != nullptr && *description != '\0') e.name = kelvox::utf8_lossy(description);
  if (pa_sample_spec_valid(&spec) != 0) {
    e.channels = spec.channels;
    e.sample_rate = spec.rate;
  }
  return e;
}

// pending counts queries that have not finished; each callback lowers it once when its query ends,
// and the main loop runs until it reaches zero.
struct PulseQuery {
  PulseAnswer answer;
  std::string default_source;
  std::string default_sink;
  int pending = 0;
};

// Called once per query, with or without info, so it always lowers pending.
void on_server(pa_context*, const pa_server_info* info, void* user) {
  auto* q = static_cast<PulseQuery*>(user);
  if (info != nullptr) {
    if (info->default_source_name != nullptr) q->default_source = info->default_source_name;
    if (info->default_sink_name != nullptr) q->default_sink = info->default_sink_name;
  }
  --q->pending;
}

// A nonzero eol marks the end of the list (or an error) and is the only point where this query
// counts as finished.
void on_source(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* q = static_cast<PulseQuery*>(user);
  if (eol != 0) {
    --q->pending;
    return;
  }
  // Monitor sources mirror an output; they are not microphones.
  if (info == nullptr || info->monitor_of_sink != PA_INVALID_INDEX) return;
  q->answer.add_source(info->name != nullptr ? info->name : "", endpoint_of(info->description, info->sample_spec));
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* q = static_cast<PulseQuery*>(user);
  if (eol != 0) {
    --q->pending;
    return;
  }
  if (info == nullptr) return;
  q->answer.add_sink(info->name != nullptr ? info->name : "", endpoint_of(info->description, info->sample_spec));
}

// Runs the main loop until `done` or the deadline; false on failure or time-out.
template <class Pred>
bool run_until(pa_mainloop* loop, std::chrono::steady_clock::time_point deadline, Pred done) {
  // The 50000 µs poll timeout wakes the loop at least every 50 ms, so the deadline is checked even
  // when the server sends nothing.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (pa_mainloop_prepare(loop, 50000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
      return false;
  }
  return true;
}

// "video10" -> 10; names without a number sort last.
unsigned long node_number(const std::string& node) {
  size_t i = node.size();
  while (i > 0 && node[i - 1] >= '0' && node[i - 1] <= '9') --i;
  if (i == node.size()) return ULONG_MAX;
  return std::strtoul(node.c_str() + i, nullptr, 10);
}

// Kernel capability strings may fill their array with no terminating zero; strnlen stops at the
// array size instead of reading past it.
std::string c_text(const unsigned char* bytes, size_t size) {
  const auto* text = reinterpret_cast<const char*>(bytes);
  return std::string(text, strnlen(text, size));
}

}  // namespace

AudioEndpoints LinuxDevices::audio_endpoints() {
  PulseQuery q;
  bool complete = false;
  pa_mainloop* loop = pa_mainloop_new();
  if (loop == nullptr) return {};
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "Kelvox");
  const auto deadline = std::chrono::steady_clock::now() + kPulseDeadline;
  // PA_CONTEXT_NOAUTOSPAWN keeps this call from starting a sound server when none is running; the
  // connection then fails and an empty answer is returned.
  if (ctx != nullptr && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const bool ready = run_until(loop, deadline, [&] {
      const auto s = pa_context_get_state(ctx);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    // run_until also stops on a failed context state, so READY is checked again before querying.
    if (ready && pa_context_get_state(ctx) == PA_CONTEXT_READY) {
      // Set before the queries start, because their callbacks lower it during dispatch.
      q.pending = 3;
      for (pa_operation* op :
           {pa_context_get_server_info(ctx, on_server, &q), pa_context_get_source_info_list(ctx, on_source, &q),
            pa_context_get_sink_info_list(ctx, on_sink, &q)}) {
        if (op != nullptr) {
          // Dropping our reference does not cancel the query; its callbacks still run.
          pa_operation_unref(op);
        } else {
          // A query that could not be started will never call back, so it is counted as done here.
          --q.pending;
        }
      }
      // Stays false on time-out, which makes finish return an empty result.
      complete = run_until(loop, deadline, [&] { return q.pending <= 0; });
    }
    pa_context_disconnect(ctx);
  }
  if (ctx != nullptr) pa_context_unref(ctx);
  pa_mainloop_free(loop);
  q.answer.set_defaults(q.default_source, q.default_sink);
  return q.answer.finish(complete);
}

void PulseAnswer::add_source(std::string server_name, AudioEndpoint endpoint) {
  sources_.push_back({std::move(server_name), std::move(endpoint)});
}

void PulseAnswer::add_sink(std::string server_name, AudioEndpoint endpoint) {
  sinks_.push_back({std::move(server_name), std::move(endpoint)});
}

void PulseAnswer::set_defaults(std::string source, std::string sink) {
  default_source_ = std::move(source);
  default_sink_ = std::move(sink);
}

AudioEndpoints PulseAnswer::finish(bool complete) const {
  AudioEndpoints out;
  if (!complete) return out;
  // Copies every endpoint in server order. The default is matched by server name but reported by
  // its display name. It stays unset when no entry matches, and the last match wins when names
  // repeat.
  auto take = [](const std::vector<Named>& named, const std::string& wanted, std::vector<AudioEndpoint>& list,
                 std::optional<std::string>& default_name) {
    for (const Named& n : named) {
      list.push_back(n.endpoint);
      if (!wanted.empty() && n.server_name == wanted) default_name = n.endpoint.name;
    }
  };
  take(sources_, default_source_, out.inputs, out.default_input_name);
  take(sinks_, default_sink_, out.outputs, out.default_output_name);
  return out;
}

std::string camera_list(std::vector<VideoNode> nodes) {
  // Numeric order puts "video2" before "video10", which plain string order would reverse. Ties and
  // names without digits fall back to string order.
  std::stable_sort(nodes.begin(), nodes.end(), [](const VideoNode& a, const VideoNode& b) {
    const auto x = node_number(a.node), y = node_number(b.node);
    return x != y ? x < y : a.node < b.node;
  });
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  std::set<std::string> devices_seen;
  // Counts only the cameras emitted, so ids and fallback labels run 0, 1, 2… with no gaps for
  // skipped nodes.
  size_t position = 0;
  for (const VideoNode& node : nodes) {
    if ((node.capabilities & V4L2_CAP_VIDEO_CAPTURE) == 0) continue;  // metadata, output, codec nodes
    // One physical camera exposes several nodes on the same bus.
    if (!node.bus_info.empty() && !devices_seen.insert(node.bus_info).second) continue;
    // Sorting first means the first node seen for a bus, and so the one kept, is the
    // lowest-numbered one. Nodes with an empty bus_info are never merged.
    const std::string id = kelvox::utf8_lossy(node.node);
    list.push_back(
        {{"deviceId", windows::camera_device_id(id, position)},
         {"label", node.card.empty() ? "摄像头 " + std::to_string(position + 1) : kelvox::utf8_lossy(node.card)},
         {"kind", "videoinput"}});
    ++position;
  }
  return list.dump();
}

std::vector<VideoNode> video_nodes(const std::filesystem::path& v4l_dir, const std::filesystem::path& dev_dir) {
  namespace fs = std::filesystem;
  std::vector<VideoNode> out;
  std::error_code ec;
  // A directory that cannot be listed, or an error partway through, ends the walk and returns the
  // nodes gathered so far.
  for (fs::directory_iterator it(v4l_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!name.starts_with("video")) continue;
    // O_NONBLOCK keeps open from blocking on a busy device; the descriptor is closed as soon as
    // the capability query returns.
    const int fd = ::open((dev_dir / name).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability cap{};
    const bool queried = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    ::close(fd);
    if (!queried) continue;
    VideoNode node;
    node.node = name;
    node.card = c_text(cap.card, sizeof cap.card);
    node.bus_info = c_text(cap.bus_info, sizeof cap.bus_info);
    // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node alone, while capabilities
    // covers the whole physical device.
    node.capabilities = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
    out.push_back(std::move(node));
  }
  return out;
}

Devices::CameraList LinuxDevices::cameras() {
  return {camera_list(video_nodes("/sys/class/video4linux", "/dev")), std::nullopt};
}

std::vector<std::vector<std::string>> sound_settings_programs(std::string_view current_desktop) {
  bool gnome = false;
  bool kde = false;
  // Using <= also visits the segment after the last colon. For example, "ubuntu:GNOME" checks
  // "ubuntu" and then "GNOME", and an empty variable checks one empty name, which leaves only
  // pavucontrol.
  for (size_t start = 0; start <= current_desktop.size();) {
    const size_t colon = std::min(current_desktop.find(':', start), current_desktop.size());
    const std::string_view name = current_desktop.substr(start, colon - start);
    gnome = gnome || name == "GNOME" || name == "Unity" || name == "ubuntu";
    kde = kde || name == "KDE";
    start = colon + 1;
  }
  std::vector<std::vector<std::string>> out;
  if (gnome) out.push_back({"gnome-control-center", "sound"});
  if (kde) out.push_back({"systemsettings", "kcm_pulseaudio"});
  out.push_back({"pavucontrol"});
  return out;
}

Done LinuxDevices::open_sound_settings() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  std::string causes;
  // Returns at the first program that starts. Each failure's message is added to causes, joined by
  // "; ", and that text is the error when none starts.
  for (const auto& argv : sound_settings_programs(desktop != nullptr ? desktop : "")) {
    auto started = spawn_detached(argv);
    if (started) return started;
    causes += (causes.empty() ? "" : "; ") + started.error();
  }
  return fail(causes);
}

}  // namespace kelvox::platform::linux_os
