// Test driver of the Windows update installer: runs the page's updater
// facilities in order (check, download, progress until done, install) and
// prints each answer as one JSON line.
//
//   kelvox-update-probe <endpoint> <public key> <running version> <download folder> [installer]
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bridge/updater_facility.hpp"
#include "update/updater.hpp"

namespace {

using kelvox::commands::Answer;

bool print(const char* step, const Answer& answer) {
  nlohmann::ordered_json line;
  line["step"] = step;
  line["ok"] = answer.ok();
  if (answer.ok()) {
    line["answer"] = answer.value();
  } else {
    line["error"] = answer.error();
  }
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
  return answer.ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: kelvox-update-probe <endpoint> <public key> <running version> <download folder> "
                 "[installer]\n");
    return 2;
  }
  kelvox::update::UpdaterConfig config{argv[1], argv[2], argv[3], argv[0], argv[4]};
  if (argc > 5) config.installer = argv[5];
  config.transport.allow_loopback_http = true;  // a test program: its endpoint is a loopback server
  kelvox::update::Updater updater(config);
  using kelvox::bridge::call_updater;

  const Answer offer = call_updater("updater:check", &updater);
  if (!print("check", offer) || offer.value().is_null()) return 0;
  if (!print("download", call_updater("updater:download", &updater))) return 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  Answer progress = call_updater("updater:progress", &updater);
  while (progress.ok() && (progress.value()["state"] == "downloading" || progress.value()["state"] == "idle") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    progress = call_updater("updater:progress", &updater);
  }
  print("progress", progress);
  print("install", call_updater("updater:install", &updater));
  return 0;
}
