/*
 * Reads machine facts from Linux system files. The os-release text is parsed into the pretty name
 * and version, and snapshot adds the kernel release and host name. The power-supply class decides
 * the computer type. The network class is read into adapters that network_type_from_adapters
 * summarizes. The parsers take their input text or root directory as arguments.
 */
#include "platform/linux/linux_probe.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/app_paths.hpp"

namespace kelvox::platform::linux_os {
namespace fs = std::filesystem;
namespace {

// Returns nullopt for a missing file or one with no first line. Trailing carriage returns and
// spaces are trimmed, so "up \r" compares equal to "up".
std::optional<std::string> read_first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

std::string unquote(std::string v) {
  // Matching outer quotes are dropped first, and then each backslash makes the next character
  // literal. For example, "My \"OS\"" becomes My "OS". A lone trailing backslash is kept.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out.push_back(v[i]);
  }
  return out;
}

}  // namespace

OsRelease parse_os_release(const std::string& text) {
  OsRelease r;
  std::optional<std::string> name;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    // Comment lines and lines without '=' are skipped. A later key overrides an earlier one, empty
    // values never replace a value, and keys are not trimmed.
    if (eq == std::string::npos || line.starts_with('#')) continue;
    const std::string key = line.substr(0, eq);
    std::string value = unquote(line.substr(eq + 1));
    if (key == "PRETTY_NAME" && !value.empty()) r.pretty_name = value;
    if (key == "NAME" && !value.empty()) name = value;
    if (key == "VERSION_ID" && !value.empty()) r.version_id = value;
  }
  // NAME is used only when no nonempty PRETTY_NAME was seen.
  if (!r.pretty_name) r.pretty_name = name;
  return r;
}

std::string computer_type_from_power_supply(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return "未知";
  for (const auto& entry : it) {
    // Batteries of wireless mice and headsets say scope=Device; they are not the computer's.
    if (read_first_line(entry.path() / "scope").value_or("") == "Device") continue;
    if (read_first_line(entry.path() / "type").value_or("") == "Battery") return "笔记本";
  }
  return "台式机";
}

std::vector<Adapter> adapters_from_sysfs(const fs::path& net_dir) {
  std::vector<std::pair<long, Adapter>> found;
  std::error_code ec;
  fs::directory_iterator it(net_dir, ec);
  if (ec) return {};
  for (const auto& entry : it) {
    const fs::path dir = entry.path();
    Adapter a;
    a.friendly_name = kelvox::utf8_lossy(dir.filename().native());
    a.up = read_first_line(dir / "operstate").value_or("") == "up";
    std::error_code e;
    // A wireless entry wins over the link type. An interface with neither keeps the Adapter
    // default kind.
    if (fs::exists(dir / "wireless", e) || fs::exists(dir / "phy80211", e)) {
      a.kind = AdapterKind::Wireless;
    } else if (read_first_line(dir / "type").value_or("") == "1") {
      a.kind = AdapterKind::Ethernet;
    }
    long index = 0;
    try {
      // A missing or unparsable ifindex becomes 0, which sorts that interface first.
      index = std::stol(read_first_line(dir / "ifindex").value_or("0"));
    } catch (...) {
      index = 0;
    }
    found.emplace_back(index, std::move(a));
  }
  // The stable sort keeps directory order among equal indexes.
  std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<Adapter> out;
  for (auto& [index, adapter] : found) out.push_back(std::move(adapter));
  return out;
}

OsSnapshot LinuxProbe::snapshot() {
  OsSnapshot s;
  std::ifstream in("/etc/os-release");
  // If neither file opens, the text is empty, and the name and VERSION_ID stay unset.
  if (!in) in.open("/usr/lib/os-release");
  std::stringstream buffer;
  buffer << in.rdbuf();
  const OsRelease release = parse_os_release(buffer.str());
  s.long_name = release.pretty_name;
  utsname uts{};
  const bool have_uts = ::uname(&uts) == 0;
  if (release.version_id) {
    // Gives "VERSION_ID (kernel release)" when both exist, otherwise the kernel release alone.
    s.version = *release.version_id + (have_uts ? " (" + std::string(uts.release) + ")" : "");
  } else if (have_uts) {
    s.version = uts.release;
  }
  char host[256] = {};
  // The buffer starts zeroed and one byte is held back, so a truncated name still ends with a
  // zero.
  if (::gethostname(host, sizeof host - 1) == 0) s.hostname = host;
  return s;
}

std::string LinuxProbe::computer_type() { return computer_type_from_power_supply("/sys/class/power_supply"); }

std::string LinuxProbe::network_type() { return network_type_from_adapters(adapters_from_sysfs("/sys/class/net")); }

std::string LinuxProbe::decode_console_text(const std::string& bytes) { return kelvox::utf8_lossy(bytes); }

}  // namespace kelvox::platform::linux_os
