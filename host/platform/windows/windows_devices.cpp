/*
 * Lists audio endpoints through Core Audio, and gets cameras and the sound settings by running
 * PowerShell. audio_endpoints opens a COM apartment and creates one device enumerator. It reads
 * the active capture and render endpoints with their friendly names and default formats, plus the
 * default console endpoint for each direction. A COM failure leaves the affected part empty.
 * cameras runs the query script, runs the fallback script only when the query printed nothing
 * usable, and hands both outputs to camera_list.
 */
#include "platform/windows/windows_devices.hpp"

// Windows headers in the order they need: windows.h (winsock2.h before it) first.
// clang-format off
#include <windows.h>
#include <initguid.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <propkey.h>
// clang-format on

#include "core/windows_text.hpp"
#include "platform/windows/process_runner.hpp"
#include "platform/windows/windows_logic.hpp"

namespace kelvox::platform::windows {
namespace {

// The engine's default stream format of an endpoint.
DEFINE_PROPERTYKEY(kDeviceFormatKey, 0xf19f064d, 0x82c, 0x4e27, 0xbc, 0x73, 0x68, 0x82, 0xa1, 0xbb, 0x8e, 0x4c, 0);

// Owns one COM reference and releases it at scope end; out() gives a COM creation call the raw
// slot to fill.
template <class T>
struct ComRef {
  T* p = nullptr;
  ~ComRef() {
    if (p != nullptr) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

struct ComApartment {
  bool ok = false;
  bool owned = false;
  ComApartment() {
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    owned = SUCCEEDED(hr);
    // Any success, including the already-initialized case, has to be balanced by CoUninitialize.
    // RPC_E_CHANGED_MODE means the thread already has a different apartment, which can be used but
    // is not this object's to end.
    ok = owned || hr == RPC_E_CHANGED_MODE;  // the thread already has an apartment
  }
  ~ComApartment() {
    if (owned) ::CoUninitialize();
  }
};

std::optional<std::string> friendly_name(IMMDevice* device) {
  ComRef<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READ, store.out()))) return std::nullopt;
  PROPVARIANT value;
  ::PropVariantInit(&value);
  std::optional<std::string> out;
  // narrow copies the string before PropVariantClear frees it; a missing or non-string name gives
  // nothing.
  if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR && value.pwszVal) {
    out = kelvox::windows_text::narrow(value.pwszVal);
  }
  ::PropVariantClear(&value);
  return out;
}

void read_format(IMMDevice* device, AudioEndpoint& endpoint) {
  ComRef<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READ, store.out()))) return;
  PROPVARIANT value;
  ::PropVariantInit(&value);
  // The blob must hold a whole WAVEFORMATEX before its fields are read; otherwise channels and
  // sample_rate keep their defaults.
  if (SUCCEEDED(store->GetValue(kDeviceFormatKey, &value)) && value.vt == VT_BLOB &&
      value.blob.cbSize >= sizeof(WAVEFORMATEX)) {
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(value.blob.pBlobData);
    endpoint.channels = format->nChannels;
    endpoint.sample_rate = format->nSamplesPerSec;
  }
  ::PropVariantClear(&value);
}

std::vector<AudioEndpoint> endpoints_of(IMMDeviceEnumerator* enumerator, EDataFlow flow) {
  std::vector<AudioEndpoint> out;
  ComRef<IMMDeviceCollection> collection;
  // Only DEVICE_STATE_ACTIVE endpoints are listed. An item that fails to open is skipped, so the
  // list can be shorter than count.
  if (FAILED(enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, collection.out()))) return out;
  UINT count = 0;
  collection->GetCount(&count);
  for (UINT i = 0; i < count; ++i) {
    ComRef<IMMDevice> device;
    if (FAILED(collection->Item(i, device.out()))) continue;
    AudioEndpoint endpoint;
    endpoint.name = friendly_name(device.p);
    read_format(device.p, endpoint);
    out.push_back(std::move(endpoint));
  }
  return out;
}

std::optional<std::string> default_name(IMMDeviceEnumerator* enumerator, EDataFlow flow) {
  ComRef<IMMDevice> device;
  if (FAILED(enumerator->GetDefaultAudioEndpoint(flow, eConsole, device.out()))) return std::nullopt;
  return friendly_name(device.p);
}

std::optional<std::string> run_powershell(std::string_view script) {
  return run_capturing({"powershell", "-NoProfile", "-NonInteractive", "-Command", std::string(script)});
}

}  // namespace

AudioEndpoints WindowsDevices::audio_endpoints() {
  AudioEndpoints out;
  // Declared before the enumerator, so the enumerator is released before the apartment is left.
  ComApartment apartment;
  if (!apartment.ok) return out;
  ComRef<IMMDeviceEnumerator> enumerator;
  if (FAILED(::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(enumerator.out())))) {
    return out;
  }
  out.inputs = endpoints_of(enumerator.p, eCapture);
  out.outputs = endpoints_of(enumerator.p, eRender);
  out.default_input_name = default_name(enumerator.p, eCapture);
  out.default_output_name = default_name(enumerator.p, eRender);
  return out;
}

Devices::CameraList WindowsDevices::cameras() {
  const auto query = run_powershell(kCameraQueryScript);
  std::optional<std::string> fallback;
  if (camera_query_needs_fallback(query)) fallback = run_powershell(kCameraFallbackScript);
  return camera_list(query, fallback);
}

Result<std::monostate> WindowsDevices::open_sound_settings() {
  if (!start_detached({"powershell", "-NoProfile", "-NonInteractive", "-Command", std::string(kSoundSettingsScript)}))
    return fail("powershell could not be started");
  return std::monostate{};
}

}  // namespace kelvox::platform::windows
