// evalsvc_host [--data DIR] [--secrets FILE]: hosts one evaluation Service on
// a free loopback port, with the same arguments the backend server takes, for
// the speech kit's browser test when the backend is not built. Prints
// "listening on http://127.0.0.1:PORT" when ready; runs until SIGTERM/SIGINT.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <kelvox/deploy_config.hpp>
#include <nlohmann/json.hpp>

#include "eval_service.hpp"
#include "test_server.hpp"

int main(int argc, char** argv) {
  std::filesystem::path data = std::filesystem::temp_directory_path() / "evalsvc-host";
  std::filesystem::path secrets = std::filesystem::path(kelvox::deploy::secretsDir) / "secrets.json";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--data") data = argv[i + 1];
    else if (flag == "--secrets") secrets = argv[i + 1];
    else if (flag != "--listen") {
      std::cerr << "unknown argument " << flag << "\n";
      return 2;
    }
  }
  std::ifstream in(secrets);
  const auto parsed = nlohmann::json::parse(in, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("evalAppSecret")) {
    std::cerr << "cannot read evalAppSecret from " << secrets << "\n";
    return 1;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server threads inherit the mask

  kelvox::evalsvc::testing::TestServer server;
  kelvox::evalsvc::Service service({std::string(kelvox::deploy::evalAppId), parsed["evalAppSecret"].get<std::string>(),
                                    data / "eval-audio", server.origin() + "/eval"});
  server.serve(service);
  std::cout << "listening on " << server.origin() << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
