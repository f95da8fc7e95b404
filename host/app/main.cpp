// The desktop executable. Reads no command line. The test flavour
// (kelvox-testapp, built from this file with KELVOX_TEST_BUILD) differs only in
// what window_host, test_opener, test_capture and test_backend_origin document.
#include <gtk/gtk.h>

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
#include "app/test_capture.hpp"
#include "app/test_opener.hpp"
#endif

namespace {

// Closing the window ends the process within this time, whatever still runs:
// transfers are aborted at once; this is the most their threads get to finish.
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
  flavour.mock_capture_devices = !app::test_wants_system_capture();
  flavour.rewrite_update_endpoint = &app::redirect_update_endpoint;
  flavour.rewrite_page_text = &app::redirect_eval_address;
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

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "kelvox: cannot open a display; set DISPLAY (or run under xvfb-run)\n");
    return 1;
  }
  const int code = app::run_window(std::move(context), dispatcher, platform.opener, flavour);
  if (!dispatcher.shutdown(kShutdownGrace)) {
    log::warn(log::kHostModule, kTasksAbandoned);
    std::fflush(stdout);
    std::_Exit(code);  // a worker that never returns must not keep a windowless process alive
  }
  return code;
}
