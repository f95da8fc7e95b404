// The Windows desktop executable (a GUI program: no console). Reads no
// command line. The test flavour (kelvox-testapp.exe, built from this file
// with KELVOX_TEST_BUILD) records URL-opener calls and message boxes instead
// of acting, sends relayed backend calls to the test's backend and enables
// the developer tools.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <kelvox/deploy_config.hpp>

#include "app/app_context.hpp"
#include "app/banner.hpp"
#include "app/crash_hook.hpp"
#include "app/window_host.hpp"
#include "commands/dispatcher.hpp"
#include "log/log_writer.hpp"

#ifdef KELVOX_TEST_BUILD
#include "app/test_backend_origin.hpp"
#include "app/test_opener.hpp"
#include "app/windows/test_message_log.hpp"
#endif

namespace {

// Closing the window ends the process within this time, whatever still runs.
constexpr std::chrono::milliseconds kShutdownGrace{1200};
constexpr std::string_view kTasksAbandoned = "仍有任务未结束，直接退出";

}  // namespace

int main() {
  using namespace kelvox;
  std::fwrite(app::kBanner.data(), 1, app::kBanner.size(), stdout);
  std::fflush(stdout);
  app::install_crash_hook();

  platform::Platform platform = platform::native_platform();
  std::vector<std::string> extra_origins;
#ifdef KELVOX_TEST_BUILD
  platform.opener = std::make_shared<app::RecordingOpener>();
  app::Flavour flavour{true, &app::redirect_relay_args};
  flavour.rewrite_update_endpoint = &app::redirect_update_endpoint;
  flavour.rewrite_page_text = &app::redirect_eval_address;
  flavour.report_message = &app::record_message;
  if (!app::test_backend_origin().empty()) extra_origins.push_back(app::test_backend_origin());
#ifdef KELVOX_TEST_VERSION
  flavour.version = KELVOX_TEST_VERSION;  // the "next version" test build that update tests install
#endif
#else
  const app::Flavour flavour{};
#endif
  commands::Services services{platform, std::string(deploy::networkProbe), std::chrono::seconds(5),
                              net::Reach::page(extra_origins)};
  services.app_version = std::string(flavour.version);
  commands::Dispatcher dispatcher(std::move(services));
  app::AppContext context = app::build_context_on_deep_stack();

  const int code = app::run_window(std::move(context), dispatcher, platform.opener, flavour);
  if (!dispatcher.shutdown(kShutdownGrace)) {
    log::warn(log::kHostModule, kTasksAbandoned);
    std::fflush(stdout);
    std::_Exit(code);  // a worker that never returns must not keep a windowless process alive
  }
  return code;
}
