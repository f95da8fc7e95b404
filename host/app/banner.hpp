#pragma once
// The decorative banner written to standard output at start-up.
#include <string_view>

namespace kelvox::app {

inline constexpr std::string_view kBanner =
    "Kelvox - Putonghua practice assistant\n"
    "                               _  __ _____  _ __     __  ___  __  __\n"
    "                              | |/ /| ____|| |\\ \\   / / / _ \\ \\ \\/ /\n"
    "                              | ' / |  _|  | | \\ \\ / / | | | | \\  /\n"
    "                              | . \\ | |___ | |__\\ V /  | |_| | /  \\\n"
    "                              |_|\\_\\|_____||_____\\_/    \\___/ /_/\\_\\\n"
    "        \n"
    "\n";
static_assert(kBanner.size() == 391);

}  // namespace kelvox::app
