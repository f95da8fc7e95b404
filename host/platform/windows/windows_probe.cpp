/*
 * Gathers facts about the Windows host for the system probe: a snapshot made of the registry's
 * product name, the kernel-reported version and the DNS host name, a battery query run through
 * wmic, and the adapter list read from GetAdaptersAddresses. Each raw source answers nullopt when
 * its call fails, so a snapshot can have empty fields instead of failing as a whole. Turning wmic
 * output, adapters, version strings and console bytes into the probe's answers is left to helper
 * functions; the WindowsProbe methods only join a source to its helper.
 */
#include "platform/windows/windows_probe.hpp"

// Windows headers in the order they need: windows.h (winsock2.h before it) first.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <ipifcons.h>
// clang-format on

#include <memory>

#include "core/windows_text.hpp"
#include "platform/windows/process_runner.hpp"
#include "platform/windows/windows_logic.hpp"

namespace kelvox::platform::windows {
namespace {

// RtlGetVersion tells the truth where GetVersionEx answers what the manifest claims.
std::optional<std::string> version_text() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  // RtlGetVersion is looked up by name at run time, so a missing module or export gives nullopt
  // instead of a load failure.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return std::nullopt;
  auto rtl_get_version =
      reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  if (rtl_get_version == nullptr) return std::nullopt;
  OSVERSIONINFOW info{};
  // The structure's size must be filled in before the call, as the OSVERSIONINFO contract
  // requires.
  info.dwOSVersionInfoSize = sizeof info;
  // The call answers an NTSTATUS, and only zero is taken as success.
  if (rtl_get_version(&info) != 0) return std::nullopt;
  // For example, major 10 and build 22631 give "10 (22631)"; the minor version is not included.
  return std::to_string(info.dwMajorVersion) + " (" + std::to_string(info.dwBuildNumber) + ")";
}

std::optional<std::string> product_name() {
  wchar_t value[256];
  // RegGetValueW measures in bytes, so the array's 512 bytes are passed, not its 256 characters; a
  // longer value fails and gives nullopt.
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"ProductName",
                     RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return kelvox::windows_text::narrow(value);
}

std::optional<std::string> host_name() {
  wchar_t name[256];
  // The size here counts characters; on success the call sets it to the name's length without the
  // NUL, which is why the view below is cut to exactly that many units.
  DWORD size = 256;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return std::nullopt;
  return kelvox::windows_text::narrow(std::wstring_view(name, size));
}

}  // namespace

std::optional<std::vector<Adapter>> system_adapters() {
  // Anycast, multicast and DNS-server lists are skipped because only status, type and name are
  // read.
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 0;
  ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, nullptr, &size);
  // A size of zero is treated like a failed query.
  if (size == 0) return std::nullopt;
  auto buffer = std::make_unique<unsigned char[]>(size);
  auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get());
  // The list can change between the two calls; a failing second call gives nullopt and is not
  // retried.
  if (::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, first, &size) != NO_ERROR) return std::nullopt;
  std::vector<Adapter> out;
  for (const IP_ADAPTER_ADDRESSES* a = first; a != nullptr; a = a->Next) {
    Adapter adapter;
    adapter.up = a->OperStatus == IfOperStatusUp;
    // Interface types other than these two keep the Adapter's default kind.
    if (a->IfType == IF_TYPE_ETHERNET_CSMACD) adapter.kind = AdapterKind::Ethernet;
    if (a->IfType == IF_TYPE_IEEE80211) adapter.kind = AdapterKind::Wireless;
    if (a->FriendlyName != nullptr) {
      // The name is read up to its NUL within 256 code units.
      std::u16string units;
      // The copied units include the terminating NUL, so "Wi-Fi" gives 6 units; a name with no NUL
      // in its first 256 units is cut there and has no terminator.
      for (size_t i = 0; i < 256; ++i) {
        units.push_back(static_cast<char16_t>(a->FriendlyName[i]));
        if (a->FriendlyName[i] == L'\0') break;
      }
      adapter.friendly_name = friendly_name_from_utf16(units);
    }
    out.push_back(std::move(adapter));
  }
  return out;
}

OsSnapshot WindowsProbe::snapshot() { return OsSnapshot{product_name(), version_text(), host_name()}; }

std::string WindowsProbe::computer_type() {
  return computer_type_from_wmic(run_capturing({"wmic", "path", "Win32_Battery", "get", "Status"}));
}

std::string WindowsProbe::network_type() {
  const auto adapters = system_adapters();
  // A failed adapter query answers kNetworkUnknown rather than an empty verdict.
  return adapters ? network_type_from_adapters(*adapters) : kNetworkUnknown;
}

std::optional<std::string> WindowsProbe::windows_edition(const std::string& os_version) {
  return edition_from_version(os_version);
}

std::string WindowsProbe::decode_console_text(const std::string& bytes) {
  return platform::windows::decode_console_text(bytes);
}

}  // namespace kelvox::platform::windows
