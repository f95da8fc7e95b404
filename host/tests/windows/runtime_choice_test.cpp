// Which browser runtime the window loads: the fixed folder first, then the
// installed runtime's folders in registry order, none older than the minimum.
#include "platform/windows/runtime_choice.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/windows/webview2_abi.hpp"

namespace kelvox::platform::windows {
namespace {

namespace fs = std::filesystem;

// A version is exactly four dot-separated unsigned numbers; fewer or more parts, empty parts,
// signs, letters, trailing spaces and values too large to hold are all rejected.
TEST(WinRuntimeChoice, VersionsHaveExactlyFourNumbers) {
  EXPECT_EQ(parse_runtime_version("120.0.2210.91"), (RuntimeVersion{120, 0, 2210, 91}));
  EXPECT_EQ(parse_runtime_version("86.0.616.0"), kMinimumRuntime);
  for (const char* bad : {"", "120", "120.0.2210", "120.0.2210.91.1", "120.0.x.91", "120..2210.91", "-1.0.0.0",
                          "120.0.2210.91 ", "99999999999.0.0.0"}) {
    EXPECT_FALSE(parse_runtime_version(bad)) << bad;
  }
}

// Each folder's last component is the version that choose_runtime reads; the DLL inside it is
// located through runtime_dll.
TEST(WinRuntimeChoice, PicksTheFirstUsableFolder) {
  const fs::path machine = "C:/rt/machine/120.0.2210.91";
  const fs::path user = "C:/rt/user/121.0.1.0";
  const fs::path old = "C:/rt/old/85.0.999.0";
  const fs::path just_old_enough = "C:/rt/edge/86.0.616.0";
  const fs::path fixed = "D:/fixed";
  std::set<fs::path> present{runtime_dll(machine), runtime_dll(user), runtime_dll(old), runtime_dll(fixed),
                             runtime_dll(just_old_enough)};
  // exists stands in for the file system: only the DLL paths in present count as existing, so no
  // real folders are touched.
  const auto exists = [&present](const fs::path& p) { return present.count(p) > 0; };
  const struct {
    const char* what;
    RuntimeCandidates candidates;
    // An empty dll means the case expects a refusal with a non-empty reason.
    fs::path dll;  // empty: refused
    int type;
  } cases[] = {
      {"machine before user", {std::nullopt, {machine, user}}, runtime_dll(machine), webview2::kRuntimeEvergreen},
      {"user when machine has none", {std::nullopt, {user}}, runtime_dll(user), webview2::kRuntimeEvergreen},
      {"too old is skipped", {std::nullopt, {old, user}}, runtime_dll(user), webview2::kRuntimeEvergreen},
      {"the minimum itself", {std::nullopt, {just_old_enough}}, runtime_dll(just_old_enough), 0},
      {"trailing separator", {std::nullopt, {fs::path("C:/rt/user/121.0.1.0/")}}, runtime_dll(user), 0},
      {"fixed folder wins", {fixed, {machine}}, runtime_dll(fixed), webview2::kRuntimeFixedVersion},
      {"only too old", {std::nullopt, {old}}, {}, 0},
      {"missing DLL", {std::nullopt, {fs::path("C:/rt/gone/120.0.0.0")}}, {}, 0},
      {"no version folder", {std::nullopt, {fs::path("C:/rt/machine")}}, {}, 0},
      {"fixed folder without DLL", {fs::path("D:/empty"), {machine}}, {}, 0},
      {"nothing installed", {}, {}, 0},
  };
  // Each case runs choose_runtime with the same fake file system; refusals skip the dll and type
  // checks.
  for (const auto& c : cases) {
    const auto chosen = choose_runtime(c.candidates, exists);
    if (c.dll.empty()) {
      ASSERT_FALSE(chosen) << c.what;
      // A refusal must always say why, never just fail silently.
      EXPECT_FALSE(chosen.error().empty()) << c.what;
      continue;
    }
    ASSERT_TRUE(chosen) << c.what << ": " << chosen.error();
    EXPECT_EQ(chosen.value().dll, c.dll) << c.what;
    EXPECT_EQ(chosen.value().runtime_type, c.type) << c.what;
  }
}

TEST(WinRuntimeChoice, RefusalsSayWhy) {
  const auto none = [](const fs::path&) { return false; };
  // These are the exact refusal texts: one when no candidate exists, one naming the rejected
  // version and the minimum.
  EXPECT_EQ(choose_runtime({}, none).error(), "no browser runtime is installed");
  EXPECT_EQ(choose_runtime({std::nullopt, {fs::path("C:/rt/80.0.1.0")}}, none).error(),
            "no usable browser runtime: version 80.0.1.0 is older than 86.0.616.0");
}

}  // namespace
}  // namespace kelvox::platform::windows
