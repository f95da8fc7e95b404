#pragma once
// Finds the installed browser runtime and loads its DLL, the way the published
// loaders do but without their loader DLL: a fixed-version folder named by
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, else the installed runtime's version
// folder from the registry (32-bit view, machine-wide first, then the user's).
#include <string>

#include "core/result.hpp"
#include "platform/windows/runtime_choice.hpp"
#include "platform/windows/webview2_abi.hpp"

namespace kelvox::platform::windows {

struct LoadedRuntime {
  RuntimeChoice choice;
  webview2::CreateEnvironmentFn create_environment = nullptr;
};

// The registry key whose value "EBWebView" names the installed runtime's folder.
inline constexpr const wchar_t* kRuntimeClientStateKey =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr const wchar_t* kRuntimeFolderValue = L"EBWebView";
inline constexpr const wchar_t* kFixedFolderVariable = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// What the system shows: the configured fixed folder and the registry values.
RuntimeCandidates read_runtime_candidates();

// Loads the chosen runtime's DLL and finds its entry point (the DLL stays loaded).
Result<LoadedRuntime> load_runtime();

}  // namespace kelvox::platform::windows
