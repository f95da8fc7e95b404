// kelvox-invoke COMMAND 'JSON': runs one native command through the same
// dispatcher as the window, without a window. Prints the JSON answer, or
// "error: TEXT" and exits 1.
#include <cstdio>
#include <iostream>
#include <string>

#include <kelvox/deploy_config.hpp>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: kelvox-invoke COMMAND ['JSON ARGS']\n";
    return 2;
  }
  nlohmann::json args = nlohmann::json::object();
  if (argc == 3) {
    try {
      args = nlohmann::json::parse(argv[2]);
    } catch (const nlohmann::json::parse_error& e) {
      std::cout << "error: arguments are not valid JSON: " << e.what() << "\n";
      return 1;
    }
  }
  kelvox::commands::Dispatcher dispatcher(
      kelvox::commands::Services{kelvox::platform::native_platform(), std::string(kelvox::deploy::networkProbe)});
  const auto answer = dispatcher.invoke_and_wait(argv[1], args);
  if (!answer) {
    std::cout << "error: " << answer.error() << "\n";
    return 1;
  }
  std::cout << answer.value().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  return 0;
}
