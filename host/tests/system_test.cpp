/*
 * Exercises the host's command layer and Linux platform helpers through GoogleTest. Network checks
 * run against real loopback sockets from Listener. System info and audio commands are driven by
 * the FakeProbe and FakeDevices doubles. Parsing of os-release text and of power_supply, net and
 * v4l folder trees works on files that put writes into a TempHome folder, so each test builds only
 * the tree it needs. TempHome removes that folder when the test's scope ends.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "commands/device_commands.hpp"
#include "commands/system_commands.hpp"
#include "platform/adapter_walk.hpp"
#include "platform/linux/linux_devices.hpp"
#include "platform/linux/linux_probe.hpp"
#include "platform/linux/xdg_opener.hpp"
#include "temp_home.hpp"

namespace kelvox {
namespace {
namespace fs = std::filesystem;

// A listening socket on a free loopback port.
struct Listener {
  // sin_port stays 0 in the value-initialised addr, so bind lets the kernel choose a free port.
  // getsockname then reads back the chosen port, which ntohs turns from network order into a plain
  // number. The listen backlog is 4.
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  // Closing the socket stops anything listening on the port, which RefusedAndBadAddress relies on
  // once its scoped Listener ends.
  ~Listener() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

// Comparing the dumped prefix also pins the key order: latency must directly follow connected:true
// and be a whole number, and error is null on success.
TEST(HostCheckNetwork, ConnectedAnswersWholeMilliseconds) {
  Listener l;
  const auto r = commands::check_network("127.0.0.1:" + std::to_string(l.port));
  EXPECT_EQ(r.dump().rfind(R"j({"connected":true,"latency":)j", 0), 0u) << r.dump();
  EXPECT_TRUE(r["latency"].is_number_integer());
  EXPECT_TRUE(r["error"].is_null());
}

// Once the scoped Listener has closed, a connect to its port is refused, and the error text
// carries the errno in the "(os error N)" form. 111 is ECONNREFUSED on Linux. An unresolvable host
// fails earlier, and its message starts with the DNS failure prefix.
TEST(HostCheckNetwork, RefusedAndBadAddress) {
  int port = 0;
  {
    Listener l;
    port = l.port;
  }  // closed: nothing listens there now
  const auto refused = commands::check_network("127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(refused["connected"], false);
  EXPECT_TRUE(refused["latency"].is_null());
  EXPECT_EQ(refused["error"], "Connection refused (os error 111)");
  const auto bad = commands::check_network("not-an-address:80");
  EXPECT_EQ(bad["connected"], false);
  EXPECT_EQ(bad["error"].get<std::string>().rfind("DNS 解析失败: ", 0), 0u);
}

TEST(HostCheckNetwork, TimesOutWhenNobodyAnswers) {
  // A listener that never accepts, with its backlog filled: further SYNs are
  // dropped, so a connect waits until the time-out.
  Listener l;
  ::listen(l.fd, 0);
  // The four non-blocking connects return at once and fill the backlog that listen(l.fd, 0)
  // shrank. The 100 ms sleep gives their handshakes time to settle, so the connect made by
  // check_network gets no answer.
  std::vector<int> fillers;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(l.port));
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  ::usleep(100000);
  const auto started = std::chrono::steady_clock::now();
  // A 300 ms time-out is passed. The lower bound checked below is 250 ms, leaving room for timer
  // slack while still proving the call waited instead of failing at once.
  const auto r = commands::check_network("127.0.0.1:" + std::to_string(l.port), std::chrono::milliseconds(300));
  const auto took = std::chrono::steady_clock::now() - started;
  // The fillers close only after the elapsed time has been taken, so the backlog stays full for
  // the whole check.
  for (int fd : fillers) ::close(fd);
  EXPECT_EQ(r.dump(), R"j({"connected":false,"latency":null,"error":"connection timed out"})j");
  EXPECT_GE(took, std::chrono::milliseconds(250));
}

// Gives fixed computer and network types. The snapshot and edition are set by each test, and
// console text is passed through unchanged.
class FakeProbe final : public platform::SystemProbe {
 public:
  platform::OsSnapshot snap;
  std::optional<std::string> edition;
  platform::OsSnapshot snapshot() override { return snap; }
  std::string computer_type() override { return "台式机"; }
  std::string network_type() override { return "WiFi"; }
  std::optional<std::string> windows_edition(const std::string&) override { return edition; }
  std::string decode_console_text(const std::string& b) override { return b; }
};

// The first case pins the key order and shows windowsEdition present when the probe returns one.
// The second shows the defaults: an empty os becomes "Windows", missing version and hostname
// become empty strings, and windowsEdition is left out. architecture is not supplied by the probe.
TEST(HostSystemInfo, KeysInOrderAndEditionOnlyWhenKnown) {
  FakeProbe probe;
  probe.snap = {std::string("Windows 10 Pro"), std::string("10 (19045)"), std::string("pc-1")};
  probe.edition = "Windows 10/11";
  EXPECT_EQ(commands::get_system_info(probe).dump(),
            R"j({"os":"Windows 10 Pro","osVersion":"10 (19045)","computerType":"台式机","architecture":"x86_64",)j"
            R"j("hostname":"pc-1","networkType":"WiFi","windowsEdition":"Windows 10/11"})j");
  probe.snap = {std::string(""), std::nullopt, std::nullopt};
  probe.edition.reset();
  EXPECT_EQ(commands::get_system_info(probe).dump(),
            R"j({"os":"Windows","osVersion":"","computerType":"台式机","architecture":"x86_64","hostname":"",)j"
            R"j("networkType":"WiFi"})j");
}

TEST(HostVersionAndGreeting, Texts) {
  EXPECT_EQ(commands::get_app_version(), "2.7.1");
  EXPECT_EQ(commands::greet("Li"), "Hello, Li! You've been greeted from C++!");
}

// An up Ethernet adapter with a name wins and is reported by its name. A down or unnamed Ethernet
// adapter is skipped, after which an up wireless one gives WiFi. Other kinds never count, and
// anything else, including an empty list, gives 未知.
TEST(HostAdapterWalk, WiredWinsWirelessThenUnknown) {
  using platform::Adapter;
  using platform::AdapterKind;
  using platform::network_type_from_adapters;
  const Adapter wifi{AdapterKind::Wireless, true, "wlan0"};
  const Adapter eth{AdapterKind::Ethernet, true, "以太网"};
  const Adapter eth_down{AdapterKind::Ethernet, false, "eth1"};
  const Adapter eth_unnamed{AdapterKind::Ethernet, true, ""};
  const Adapter loop{AdapterKind::Other, true, "lo"};
  EXPECT_EQ(network_type_from_adapters({wifi, eth}), "有线 (以太网)");
  EXPECT_EQ(network_type_from_adapters({wifi, eth_down, loop}), "WiFi");
  EXPECT_EQ(network_type_from_adapters({eth_unnamed, wifi}), "WiFi");
  EXPECT_EQ(network_type_from_adapters({eth_down, {AdapterKind::Wireless, false, "w"}}), "未知");
  EXPECT_EQ(network_type_from_adapters({}), "未知");
}

// Quotes are stripped and "#" lines are skipped. Without PRETTY_NAME, the pretty name falls back
// to NAME and version_id stays empty.
TEST(HostLinuxProbe, OsRelease) {
  const auto r = platform::linux_os::parse_os_release(
      "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n# c\n");
  EXPECT_EQ(r.pretty_name, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(r.version_id, "12");
  const auto bare = platform::linux_os::parse_os_release("NAME=Arch\n");
  EXPECT_EQ(bare.pretty_name, "Arch");
  EXPECT_FALSE(bare.version_id);
}

// Creates the parent folders first, and ends the text with a newline the way sysfs attribute files
// do.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text << "\n";
}

// A missing folder gives 未知. An empty folder, or one with only a Mains supply, gives 台式机. Any
// Battery entry here turns the answer into 笔记本.
TEST(HostLinuxProbe, PowerSupplyDecidesTheComputerType) {
  testing::TempHome home;
  const fs::path dir = home.root() / "power_supply";
  EXPECT_EQ(platform::linux_os::computer_type_from_power_supply(dir), "未知");
  fs::create_directories(dir);
  EXPECT_EQ(platform::linux_os::computer_type_from_power_supply(dir), "台式机");
  put(dir / "AC" / "type", "Mains");
  EXPECT_EQ(platform::linux_os::computer_type_from_power_supply(dir), "台式机");
  put(dir / "BAT0" / "type", "Battery");
  EXPECT_EQ(platform::linux_os::computer_type_from_power_supply(dir), "笔记本");
}

// Each interface gets ifindex, type and operstate files, and a wireless subfolder marks a wireless
// one. The interfaces are created out of order.
TEST(HostLinuxProbe, InterfacesFromSysfs) {
  testing::TempHome home;
  const fs::path net = home.root() / "net";
  auto iface = [&](const char* name, int index, const char* type, const char* state, bool wireless) {
    put(net / name / "ifindex", std::to_string(index));
    put(net / name / "type", type);
    put(net / name / "operstate", state);
    if (wireless) fs::create_directories(net / name / "wireless");
  };
  iface("lo", 1, "772", "unknown", false);
  iface("wlp2s0", 3, "1", "up", true);
  iface("enp1s0", 2, "1", "down", false);
  auto adapters = platform::linux_os::adapters_from_sysfs(net);
  ASSERT_EQ(adapters.size(), 3u);
  // This position matches ordering by ifindex (lo 1, enp1s0 2, wlp2s0 3), not by name, where
  // enp1s0 would come first.
  EXPECT_EQ(adapters[1].friendly_name, "enp1s0");
  EXPECT_EQ(platform::network_type_from_adapters(adapters), "WiFi");
  // Rewriting operstate to up turns enp1s0 into an up Ethernet adapter, which then wins over the
  // WiFi one.
  put(net / "enp1s0" / "operstate", "up");
  EXPECT_EQ(platform::network_type_from_adapters(platform::linux_os::adapters_from_sysfs(net)), "有线 (enp1s0)");
}

// A Battery whose scope is Device, such as a peripheral, does not mark a laptop. One whose scope
// is System does.
TEST(HostLinuxProbe, DeviceBatteriesDoNotMakeALaptop) {
  testing::TempHome home;
  const fs::path dir = home.root() / "power_supply";
  put(dir / "AC" / "type", "Mains");
  put(dir / "hidpp_battery_0" / "type", "Battery");  // a wireless mouse
  put(dir / "hidpp_battery_0" / "scope", "Device");
  EXPECT_EQ(platform::linux_os::computer_type_from_power_supply(dir), "台式机");
  put(dir / "BAT0" / "type", "Battery");
  put(dir / "BAT0" / "scope", "System");
  EXPECT_EQ(platform::linux_os::computer_type_from_power_supply(dir), "笔记本");
}

// Only nodes with the capture bit are kept, so video11 and the metadata node video1 are dropped.
// Of video0 and video3, which share one bus, only video0 survives. Output is in numeric order
// (video10 after video2). A node with an empty name is labelled 摄像头 plus its number, as in video2
// giving "摄像头 2".
TEST(HostLinuxDevices, CamerasAreCaptureNodesOnePerDeviceInNumericOrder) {
  using platform::linux_os::VideoNode;
  constexpr std::uint32_t kCapture = 0x00000001;   // V4L2_CAP_VIDEO_CAPTURE
  constexpr std::uint32_t kMetadata = 0x00800000;  // V4L2_CAP_META_CAPTURE
  EXPECT_EQ(platform::linux_os::camera_list({}), "[]");
  const std::vector<VideoNode> nodes = {
      {"video11", "Codec", "platform:codec", 0x00004000},  // memory-to-memory, no capture
      {"video10", "USB Camera", "usb-0000:00:14.0-2", kCapture},
      {"video1", "Integrated Camera", "usb-0000:00:14.0-8", kMetadata},  // the metadata node of video0
      {"video2", "", "", kCapture},
      {"video0", "Integrated Camera", "usb-0000:00:14.0-8", kCapture},
      {"video3", "Integrated Camera IR", "usb-0000:00:14.0-8", kCapture},  // same camera, second capture node
  };
  EXPECT_EQ(platform::linux_os::camera_list(nodes),
            R"j([{"deviceId":"video0","label":"Integrated Camera","kind":"videoinput"},)j"
            R"j({"deviceId":"video2","label":"摄像头 2","kind":"videoinput"},)j"
            R"j({"deviceId":"video10","label":"USB Camera","kind":"videoinput"}])j");
}

// Both a missing class folder and a class entry without a matching device node under dev give an
// empty list.
TEST(HostLinuxDevices, VideoNodesOfAMissingClassAreNone) {
  testing::TempHome home;
  EXPECT_TRUE(platform::linux_os::video_nodes(home.root() / "v4l", home.root() / "dev").empty());
  put(home.root() / "v4l" / "video0" / "name", "not a device");  // no device node to query
  EXPECT_TRUE(platform::linux_os::video_nodes(home.root() / "v4l", home.root() / "dev").empty());
}

// What the sound server said when it stopped answering half-way: names were
// collected, the lists must not be paired with the wrong (or no) entries.
TEST(HostLinuxDevices, PartialSoundServerAnswersAreSafe) {
  using platform::linux_os::PulseAnswer;
  PulseAnswer partial;
  partial.add_source("alsa_input.usb", {std::string("USB Mic"), 1u, 48000u});
  partial.add_source("alsa_input.pci", {std::string("Built-in"), 2u, 44100u});
  partial.set_defaults("alsa_input.pci", "alsa_output.pci");
  // An answer that did not finish drops everything, defaults included, rather than pairing names
  // with partial lists.
  const auto cut = partial.finish(false);
  EXPECT_TRUE(cut.inputs.empty());
  EXPECT_TRUE(cut.outputs.empty());
  EXPECT_FALSE(cut.default_input_name);
  EXPECT_FALSE(cut.default_output_name);

  // The default source key is mapped to that source's description, "Built-in". The default sink
  // key names a sink that was never added, so no output name results.
  const auto whole = partial.finish(true);
  ASSERT_EQ(whole.inputs.size(), 2u);
  EXPECT_EQ(whole.default_input_name, "Built-in");
  EXPECT_FALSE(whole.default_output_name) << "no sink was listed";

  // The default sink exists but has no description, so no name is given. An empty source key
  // matches nothing.
  PulseAnswer unnamed;
  unnamed.add_sink("sink.a", {std::nullopt, 2u, 48000u});
  unnamed.set_defaults("", "sink.a");
  const auto answer = unnamed.finish(true);
  ASSERT_EQ(answer.outputs.size(), 1u);
  EXPECT_FALSE(answer.default_output_name);
  EXPECT_FALSE(answer.default_input_name);
}

// The program list always ends with pavucontrol. A GNOME or KDE entry in the colon-separated
// desktop list puts that desktop's own settings program first.
TEST(HostLinuxDevices, SoundSettingsProgramsFollowTheDesktop) {
  using Programs = std::vector<std::vector<std::string>>;
  const std::vector<std::string> pavucontrol = {"pavucontrol"};
  const std::vector<std::string> gnome = {"gnome-control-center", "sound"};
  const std::vector<std::string> kde = {"systemsettings", "kcm_pulseaudio"};
  EXPECT_EQ(platform::linux_os::sound_settings_programs(""), Programs({pavucontrol}));
  EXPECT_EQ(platform::linux_os::sound_settings_programs("GNOME"), Programs({gnome, pavucontrol}));
  EXPECT_EQ(platform::linux_os::sound_settings_programs("ubuntu:GNOME"), Programs({gnome, pavucontrol}));
  EXPECT_EQ(platform::linux_os::sound_settings_programs("KDE"), Programs({kde, pavucontrol}));
  EXPECT_EQ(platform::linux_os::sound_settings_programs("XFCE"), Programs({pavucontrol}));
  EXPECT_EQ(platform::linux_os::sound_settings_programs("GNOME-Flashback:GNOME"), Programs({gnome, pavucontrol}));
}

// The window's thread calls the opener: it must come back as soon as the
// helper runs, however long the browser or file manager then stays open.
TEST(HostXdgOpener, ReturnsOnceTheHelperHasStarted) {
  // The helper script appends its arguments to calls, then sleeps 20 s. Both opens must still
  // return within 5 s, so the opener must not wait for the helper to exit.
  testing::TempHome home;
  const fs::path helper = home.root() / "slow-open";
  const fs::path calls = home.root() / "calls";
  put(helper, "#!/bin/sh\necho \"$@\" >> '" + calls.string() + "'\nexec sleep 20");
  // owner_all includes owner execute, which the script needs in order to be run.
  fs::permissions(helper, fs::perms::owner_all);
  platform::linux_os::XdgOpener opener(helper.string());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(opener.open_url("https://example.com/a"));
  EXPECT_TRUE(opener.open_path(home.root()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The helper writes after the opener has returned, so the test polls for up to 200 × 50 ms = 10
  // s until both calls show up as lines.
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(calls);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (std::count(text.begin(), text.end(), '\n') == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream in(calls);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("https://example.com/a\n"), std::string::npos) << text;
  EXPECT_NE(text.find(home.root().string() + "\n"), std::string::npos) << text;

  // A helper that does not exist fails at once, and the error text names the program it tried.
  platform::linux_os::XdgOpener missing((home.root() / "no-such-helper").string());
  const auto refused = missing.open_url("https://example.com/");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("no-such-helper"), std::string::npos) << refused.error();
}

// Counts calls to open_sound_settings. Setting settings_exist to false makes the call fail as if
// the program were missing. Cameras are always an empty list.
class FakeDevices final : public platform::Devices {
 public:
  platform::AudioEndpoints endpoints;
  int settings_opened = 0;
  bool settings_exist = true;
  platform::AudioEndpoints audio_endpoints() override { return endpoints; }
  CameraList cameras() override { return {"[]", std::nullopt}; }
  platform::Done open_sound_settings() override {
    ++settings_opened;
    if (!settings_exist) return fail("pavucontrol: No such file or directory");
    return std::monostate{};
  }
};

// data is a JSON array serialised into a string, not a nested array. Ids are input_N and output_N
// by position, and isDefault is true where a label equals the default name. One channel count and
// one sample rate are given per endpoint.
TEST(HostAudioDevices, OneMicrophoneOneSpeaker) {
  FakeDevices d;
  d.endpoints.inputs = {{std::string("Mic"), 1u, 48000u}};
  d.endpoints.outputs = {{std::string("Speakers"), 2u, 44100u}};
  d.endpoints.default_input_name = "Mic";
  d.endpoints.default_output_name = "Speakers";
  const auto answer = commands::get_audio_devices(d);
  EXPECT_EQ(answer.dump(),
            R"j({"success":true,"data":"[{\"deviceId\":\"input_0\",\"label\":\"Mic\",\"kind\":\"audioinput\",)j"
            R"j(\"isDefault\":true,\"channels\":1,\"sampleRates\":[48000]},{\"deviceId\":\"output_0\",)j"
            R"j(\"label\":\"Speakers\",\"kind\":\"audiooutput\",\"isDefault\":true,\"channels\":2,)j"
            R"j(\"sampleRates\":[44100]}]","message":null})j");
}

// An unnamed endpoint is labelled by kind and 1-based position, as in 麦克风 1 for input 0 and 扬声器 1
// for output 0. Unknown channels and rates leave those keys out. The default name "other" matches
// no label, and a missing default output marks nothing default.
TEST(HostAudioDevices, UnnamedAndUnknownFormat) {
  platform::AudioEndpoints e;
  e.inputs = {{std::nullopt, std::nullopt, std::nullopt}, {std::string("USB"), 1u, 16000u}};
  e.outputs = {{std::nullopt, 2u, 48000u}};
  e.default_input_name = "other";
  const auto list = commands::audio_device_records(e);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].dump(), R"j({"deviceId":"input_0","label":"麦克风 1","kind":"audioinput","isDefault":false})j");
  EXPECT_EQ(list[1]["deviceId"], "input_1");
  EXPECT_EQ(list[2]["label"], "扬声器 1");
  EXPECT_EQ(list[2]["isDefault"], false);
}

// Each setter opens the sound settings and echoes the id it was given, even ids that name no
// listed device. That gives two opens in total.
TEST(HostAudioDevices, SwitchingOpensTheSoundSettings) {
  FakeDevices d;
  EXPECT_EQ(commands::set_audio_input_device(d, "input_3").dump(),
            R"j({"success":true,"data":"input_3","message":"已打开系统声音设置，请选择麦克风设备"})j");
  EXPECT_EQ(commands::set_audio_output_device(d, "x").dump(),
            R"j({"success":true,"data":"x","message":"已打开系统声音设置，请选择输出设备"})j");
  EXPECT_EQ(d.settings_opened, 2);
}

// When opening fails, success is false and the message asks for a manual choice, but the id is
// still echoed.
TEST(HostAudioDevices, SwitchingWithoutASettingsProgramSaysSo) {
  FakeDevices d;
  d.settings_exist = false;
  EXPECT_EQ(commands::set_audio_input_device(d, "input_0").dump(),
            R"j({"success":false,"data":"input_0","message":"未找到系统声音设置程序，请在系统设置中手动选择设备"})j");
  EXPECT_EQ(commands::set_audio_output_device(d, "output_1").dump(),
            R"j({"success":false,"data":"output_1","message":"未找到系统声音设置程序，请在系统设置中手动选择设备"})j");
}

}  // namespace
}  // namespace kelvox
