# The Windows build of the host core (cross-compiled with MinGW-w64, see
# cmake/mingw-w64-x86_64.cmake): the core library, kelvox-invoke.exe and the
# unit tests that hold on Windows, all statically linked.
#
# The desktop window (kelvox.exe) runs on the installed browser runtime
# through our own declarations of its interfaces (no SDK, no loader DLL).
# Left out here: the simdjson fallback of the argument parser (the reference
# parser stands in).
# The relay and the upload run on WinHTTP, the upload token's HMAC-SHA1 on
# BCrypt; Brotli and libsodium are built from Debian's source packages.

# Header-only libraries Debian ships for the build machine are used as they
# are: they hold no code for any particular system.
set(KELVOX_WIN_DEPS ${CMAKE_BINARY_DIR}/deps/include)
file(MAKE_DIRECTORY ${KELVOX_WIN_DEPS})
foreach(header_dir nlohmann asio)
  if(NOT EXISTS ${KELVOX_WIN_DEPS}/${header_dir})
    file(CREATE_LINK /usr/include/${header_dir} ${KELVOX_WIN_DEPS}/${header_dir} SYMBOLIC)
  endif()
endforeach()
if(NOT EXISTS ${KELVOX_WIN_DEPS}/asio.hpp)
  file(CREATE_LINK /usr/include/asio.hpp ${KELVOX_WIN_DEPS}/asio.hpp SYMBOLIC)
endif()
add_library(kelvox_win_headers INTERFACE)
target_include_directories(kelvox_win_headers SYSTEM INTERFACE ${KELVOX_WIN_DEPS})
add_library(nlohmann_json::nlohmann_json ALIAS kelvox_win_headers)

# GoogleTest from the source Debian ships with libgtest-dev.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(host ${CMAKE_SOURCE_DIR}/host)

add_library(kelvox_host_base STATIC
  ${host}/core/app_paths.cpp
  ${host}/core/contained_path.cpp
  ${host}/core/url_origin.cpp
  ${host}/core/windows_text.cpp
  ${host}/core/file_write_windows.cpp
  ${host}/log/log_writer.cpp
  ${host}/log/log_append_windows.cpp
)
target_include_directories(kelvox_host_base PUBLIC ${host})
target_link_libraries(kelvox_host_base PUBLIC Threads::Threads PRIVATE shell32)
kelvox_warnings(kelvox_host_base)

add_library(kelvox_platform STATIC
  ${host}/platform/adapter_walk.cpp
  ${host}/platform/windows/windows_logic.cpp
  ${host}/platform/windows/gb18030_windows.cpp
  ${host}/platform/windows/process_runner.cpp
  ${host}/platform/windows/runtime_choice.cpp
  ${host}/platform/windows/webview2_runtime.cpp
  ${host}/platform/windows/windows_probe.cpp
  ${host}/platform/windows/windows_devices.cpp
  ${host}/platform/windows/windows_platform.cpp
  ${host}/platform/windows/winsock_probe.cpp
)
target_link_libraries(kelvox_platform
  PUBLIC kelvox_host_base kelvox_win_headers
  PRIVATE iphlpapi ws2_32 ole32 shell32 propsys)
kelvox_warnings(kelvox_platform)

# The relay and the upload share every rule with Linux; only the HTTP client
# behind the seam (WinHTTP), the file reading and the stop registry differ.
add_library(kelvox_net STATIC
  ${host}/net/call_context.cpp
  ${host}/net/file_read_windows.cpp
  ${host}/net/http_status.cpp
  ${host}/net/location.cpp
  ${host}/net/multipart_form.cpp
  ${host}/net/object_key.cpp
  ${host}/net/relay.cpp
  ${host}/net/response_head.cpp
  ${host}/net/transfer_stop_windows.cpp
  ${host}/net/upload.cpp
  ${host}/net/upload_token.cpp
  ${host}/net/windows_crypto.cpp
  ${host}/net/winhttp_client.cpp
  ${host}/net/winhttp_errors.cpp
  ${host}/net/winhttp_parts.cpp
)
target_link_libraries(kelvox_net PUBLIC kelvox_host_base kelvox_win_headers
  PRIVATE kelvox_deploy_config winhttp bcrypt crypt32)
kelvox_warnings(kelvox_net)

# ---- embedded assets --------------------------------------------------------------
# The generator runs on the build machine, so it is compiled with the build
# machine's compiler and Brotli; the table it writes is compiled for Windows
# and decoded with Brotli built from Debian's source.
include(WindowsDebianSources)
include(EmbedAssets)
enable_language(ASM)
find_program(KELVOX_NATIVE_CXX NAMES c++ g++ REQUIRED)
set(native_embed ${CMAKE_BINARY_DIR}/native/kelvox-embed)
add_custom_command(OUTPUT ${native_embed}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/native
  COMMAND ${KELVOX_NATIVE_CXX} -std=c++20 -O2 -I${host} ${host}/assets/embed_tool.cpp ${host}/assets/asset_table.cpp
          -lbrotlienc -lbrotlidec -o ${native_embed}
  DEPENDS ${host}/assets/embed_tool.cpp ${host}/assets/asset_table.cpp ${host}/assets/asset_table.hpp
  COMMENT "Building the asset generator for the build machine" VERBATIM)
add_custom_target(kelvox_native_embed DEPENDS ${native_embed})
set(KELVOX_EMBED_TOOL ${native_embed})
set(KELVOX_EMBED_TOOL_DEPENDS kelvox_native_embed ${native_embed})

add_library(kelvox_assets STATIC ${host}/assets/asset_table.cpp)
target_link_libraries(kelvox_assets PUBLIC kelvox_host_base PRIVATE kelvox_brotli_dec)
kelvox_warnings(kelvox_assets)
kelvox_embedded_ui_folder(KELVOX_EMBEDDED_UI)
kelvox_embed_assets(kelvox_ui_assets ${KELVOX_EMBEDDED_UI} embedded_assets)

# Every command source except the simdjson fallback (args_json_reference.cpp
# stands in for it), so the command table can grow without this list.
file(GLOB kelvox_command_sources CONFIGURE_DEPENDS ${host}/commands/*.cpp)
list(REMOVE_ITEM kelvox_command_sources ${host}/commands/args_json.cpp)
add_library(kelvox_host_core STATIC
  ${host}/config/app_config.cpp
  ${kelvox_command_sources}
)
target_link_libraries(kelvox_host_core
  PUBLIC kelvox_host_base kelvox_platform kelvox_win_headers kelvox_deploy_config
  PRIVATE kelvox_net ws2_32 mswsock)
target_compile_definitions(kelvox_host_core PRIVATE ASIO_STANDALONE ASIO_NO_DEPRECATED)
kelvox_warnings(kelvox_host_core)

add_executable(kelvox-invoke ${host}/invoke/main.cpp)
target_link_libraries(kelvox-invoke PRIVATE kelvox_host_core kelvox_deploy_config)
kelvox_warnings(kelvox-invoke)

# The update installer: the rules are shared with Linux; the download runs on
# WinHTTP and the verified MSI package goes to the system's installer.
add_library(kelvox_update STATIC
  ${host}/update/semver.cpp
  ${host}/update/manifest.cpp
  ${host}/update/minisign.cpp
  ${host}/update/package_binding.cpp
  ${host}/update/transport_rules.cpp
  ${host}/update/package_file_windows.cpp
  ${host}/update/download_windows.cpp
  ${host}/update/package_install_windows.cpp
  ${host}/update/updater.cpp
)
target_link_libraries(kelvox_update PUBLIC kelvox_host_base kelvox_win_headers
  PRIVATE kelvox_net kelvox_platform kelvox_sodium winhttp)
kelvox_warnings(kelvox_update)

# The page's bridge (pure): envelopes and the facility allow-list, URL schemes included.
add_library(kelvox_bridge STATIC ${host}/bridge/bridge_protocol.cpp ${host}/bridge/bridge_router.cpp
  ${host}/bridge/facilities.cpp ${host}/bridge/updater_facility.cpp)
target_link_libraries(kelvox_bridge PUBLIC kelvox_host_core kelvox_update)
kelvox_warnings(kelvox_bridge)

# The window's pure parts, as on Linux: its navigation and permission
# decisions, and the context it is built from (made on a deep-stack thread).
add_library(kelvox_window_policy STATIC ${host}/app/window_policy.cpp)
target_link_libraries(kelvox_window_policy PUBLIC kelvox_host_core)
kelvox_warnings(kelvox_window_policy)
add_library(kelvox_app_context STATIC ${host}/app/app_context.cpp)
target_link_libraries(kelvox_app_context PUBLIC kelvox_host_core kelvox_bridge kelvox_ui_assets)
kelvox_warnings(kelvox_app_context)

# The window: a Win32 frame around the browser runtime's view; three flavours
# as on Linux (the app, the test build, the test build reporting the next version).
add_library(kelvox_window STATIC ${host}/app/crash_hook_windows.cpp ${host}/app/panic_message.cpp
  ${host}/app/windows/window_host.cpp)
target_link_libraries(kelvox_window PUBLIC kelvox_window_policy kelvox_app_context kelvox_bridge kelvox_update
  kelvox_host_core kelvox_ui_assets kelvox_deploy_config kelvox_platform ole32 shlwapi user32)
kelvox_warnings(kelvox_window)
set(KELVOX_TEST_NEXT_VERSION "2.8.0" CACHE STRING "version the next-version test app reports")
foreach(flavour kelvox kelvox-testapp kelvox-testapp-next)
  add_executable(${flavour} WIN32 ${host}/app/windows/main.cpp)
  target_link_libraries(${flavour} PRIVATE kelvox_window)
  kelvox_warnings(${flavour})
endforeach()
target_compile_definitions(kelvox-testapp PRIVATE KELVOX_TEST_BUILD)
target_compile_definitions(kelvox-testapp-next PRIVATE KELVOX_TEST_BUILD
  KELVOX_TEST_VERSION="${KELVOX_TEST_NEXT_VERSION}")

add_subdirectory(${host}/tests/windows ${CMAKE_BINARY_DIR}/host/tests/windows)
