// A program that installs the crash hook and then fails the way its argument
// says ("access" or "throw"); the crash hook test reads the entry it leaves.
#include <cstring>
#include <stdexcept>

#include "app/crash_hook.hpp"

int main(int argc, char** argv) {
  kelvox::app::install_crash_hook();
  if (argc > 1 && std::strcmp(argv[1], "throw") == 0) throw std::runtime_error("probe failure");
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  return 0;
}
