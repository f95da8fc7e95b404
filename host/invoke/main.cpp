// kelvox-invoke COMMAND 'JSON': runs one native command through the same
// dispatcher as the window, without a window. Prints the JSON answer, or
// "error: TEXT" and exits 1.
#include <cstdio>
#include <iostream>
#include <string>

#include <kelvox/deploy_config.hpp>
#include <nlohmann/json.hpp>

#include "commands/args_json.hpp"
#include "commands/dispatcher.hpp"

#ifdef _WIN32
#include <vector>

#include "core/windows_text.hpp"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // Arguments as UTF-8 (argv came through the ANSI code page).
  std::vector<std::string> utf8_args = kelvox::windows_text::command_line_args();
  std::vector<char*> utf8_argv;
  for (auto& arg : utf8_args) utf8_argv.push_back(arg.data());
  if (!utf8_argv.empty()) {
    argc = static_cast<int>(utf8_argv.size());
    argv = utf8_argv.data();
  }
#endif
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: kelvox-invoke COMMAND ['JSON ARGS']\n";
    return 2;
  }
  nlohmann::json args = nlohmann::json::object();
  if (argc == 3) {
    auto parsed = kelvox::commands::parse_args_text(argv[2]);
    if (!parsed) {
      std::cout << "error: " << parsed.error() << "\n";
      return 1;
    }
    args = std::move(parsed).value();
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
