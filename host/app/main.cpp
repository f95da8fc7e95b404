// The desktop executable. Reads no command line. The test flavour
// (kelvox-testapp, built from this file with KELVOX_TEST_BUILD) differs only in
// what window_host and test_opener document.
#include <gtk/gtk.h>

#include <cstdio>

#include <kelvox/deploy_config.hpp>

#include "app/app_context.hpp"
#include "app/banner.hpp"
#include "app/crash_hook.hpp"
#include "app/window_host.hpp"
#include "commands/dispatcher.hpp"

#ifdef KELVOX_TEST_BUILD
#include "app/test_opener.hpp"
#endif

int main() {
  using namespace kelvox;
  std::fwrite(app::kBanner.data(), 1, app::kBanner.size(), stdout);
  std::fflush(stdout);
  app::install_crash_hook();

  platform::Platform platform = platform::native_platform();
#ifdef KELVOX_TEST_BUILD
  platform.opener = std::make_shared<app::RecordingOpener>();
  app::Flavour flavour{true};
#ifdef KELVOX_TEST_VERSION
  flavour.version = KELVOX_TEST_VERSION;  // the "next version" test build that update tests install
#endif
#else
  const app::Flavour flavour{false};
#endif
  commands::Services services{platform, std::string(deploy::networkProbe)};
  services.app_version = std::string(flavour.version);
  commands::Dispatcher dispatcher(std::move(services));
  app::AppContext context = app::build_context_on_deep_stack();

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "kelvox: cannot open a display; set DISPLAY (or run under xvfb-run)\n");
    return 1;
  }
  return app::run_window(std::move(context), dispatcher, platform.opener, flavour);
}
