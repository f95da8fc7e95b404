/*
 * Tests the POSIX install layout: versions sit side by side under versions/ in a prefix, and a
 * current link switches between them. Every fixture test starts with 2.7.1 installed and checks
 * which version current really starts by running it. Crash tests fork a child whose install hook
 * raises SIGKILL at a chosen point. The parent then checks that a whole old or new version starts
 * and that a later install completes. A table of malformed archives must be refused, leaving the
 * old version running and nothing written outside the prefix.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.hpp"
#include "update/install_layout.hpp"
#include "update/update_texts.hpp"

namespace kelvox::update {
namespace {

using namespace testing;

// What the `current` link starts: the installed program prints its version.
std::string started_version(const fs::path& prefix) {
  // The output is captured in a file because run returns only the exit status.
  const fs::path out = prefix / "out.txt";
  run((prefix / "current" / "bin" / "kelvox").string() + " > " + out.string() + " 2>/dev/null");
  // echo ends its output with a newline, which is stripped below so the result compares with the
  // bare version.
  std::string text = read_text(out);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class InstallLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix = dir.path() / "prefix";
    // ASSERT ends a test whose setup install failed, so no test runs without 2.7.1 current.
    auto first = install_package(make_package(dir.path(), "2.7.1"), prefix, "2.7.1");
    ASSERT_TRUE(first) << first.error();
  }
  TempDir dir;
  fs::path prefix;
};

TEST_F(InstallLayout, InstallsBesideTheOldVersionAndSwitchesTheLink) {
  EXPECT_EQ(started_version(prefix), "2.7.1");
  auto second = install_package(make_package(dir.path(), "2.8.0"), prefix, "2.8.0");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(current_version(prefix), "2.8.0");
  EXPECT_EQ(started_version(prefix), "2.8.0");
  EXPECT_TRUE(fs::is_directory(prefix / "versions" / "2.7.1" / "bin"));  // the old one stays for a way back
  EXPECT_TRUE(fs::is_symlink(prefix / "current"));
}

TEST_F(InstallLayout, AnInstallKilledBeforeTheSwitchLeavesTheOldVersionStarting) {
  const fs::path archive = make_package(dir.path(), "2.8.0");
  // The install runs in a forked child so the test process survives the kill and can inspect what
  // was left.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallHooks hooks;
    // SIGKILL cannot be caught, so the install stops at that point with no cleanup at all.
    hooks.before_switch = [] { ::raise(SIGKILL); };
    (void)install_package(archive, prefix, "2.8.0", hooks);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child must have died by the signal; a normal exit would mean the hook never fired.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(fs::is_directory(prefix / "versions" / "2.8.0" / "bin"));  // unpacked, never switched
  EXPECT_EQ(current_version(prefix), "2.7.1");
  EXPECT_EQ(started_version(prefix), "2.7.1");

  auto again = install_package(archive, prefix, "2.8.0");  // a later install finishes the job
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(started_version(prefix), "2.8.0");
}

// Every step of an install, killed with SIGKILL in a child process: `current`
// always starts a whole version (the old one until the switch, the new one
// after it), and the next install cleans up and finishes.
TEST_F(InstallLayout, AnInstallKilledAtAnyStepLeavesAWorkingCurrent) {
  const fs::path archive = make_package(dir.path(), "2.8.0");
  struct Step {
    const char* name;
    const char* starts;
  };
  // Up to "switch" the old version must still start; at "switched" the new one must.
  for (const Step& step : {Step{"check", "2.7.1"}, Step{"unpack", "2.7.1"}, Step{"sync", "2.7.1"},
                           Step{"move", "2.7.1"}, Step{"switch", "2.7.1"}, Step{"switched", "2.8.0"}}) {
    // Each round resets current to 2.7.1 and removes 2.8.0, so every kill point starts from the
    // same state.
    ASSERT_TRUE(switch_current(prefix, "2.7.1"));
    std::error_code ec;
    fs::remove_all(prefix / "versions" / "2.8.0", ec);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      InstallHooks hooks;
      // Captures step by reference; the forked child has its own copy of memory, so it sees this
      // round's step.
      hooks.at_step = [&](std::string_view at) {
        if (at == step.name) ::raise(SIGKILL);
      };
      (void)install_package(archive, prefix, "2.8.0", hooks);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << step.name;
    EXPECT_EQ(started_version(prefix), step.starts) << "killed at " << step.name;
    auto again = install_package(archive, prefix, "2.8.0");
    ASSERT_TRUE(again) << step.name << ": " << again.error();
    EXPECT_EQ(started_version(prefix), "2.8.0") << step.name;
    // rfind with position 0 matches only at the start, so this checks that no name begins with
    // .staging- after the follow-up install.
    for (const auto& e : fs::directory_iterator(prefix / "versions"))
      EXPECT_NE(e.path().filename().string().rfind(".staging-", 0), 0u) << step.name << " " << e.path();
  }
}

TEST_F(InstallLayout, LeftoverLinksOfAnInterruptedSwitchAreRemoved) {
  // Plants a leftover .current- link pointing at a version that does not exist; the next install
  // must remove it.
  fs::create_symlink("versions/9.9.9", prefix / ".current-0badc0de");
  ASSERT_TRUE(install_package(make_package(dir.path(), "2.8.0"), prefix, "2.8.0"));
  for (const auto& e : fs::directory_iterator(prefix))
    EXPECT_NE(e.path().filename().string().rfind(".current-", 0), 0u) << e.path();
  EXPECT_EQ(started_version(prefix), "2.8.0");
}

TEST_F(InstallLayout, UnpackedSizeAndMemberCountStayWithinWhatTheSignedCommentDeclares) {
  // 2.8.0/, 2.8.0/bin/ and 2.8.0/bin/kelvox ("#!/bin/sh\necho 2.8.0\n": 21 bytes).
  const fs::path archive = make_package(dir.path(), "2.8.0");
  const int fd = ::open(archive.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct Case {
    std::optional<std::uint64_t> bytes, members;
    const char* refusal;  // nullptr: accepted
  };
  // Limits of exactly 21 bytes and 3 members pass, as do no limits. Lowering either limit by one,
  // or bytes to 0, must be refused with the matching text.
  for (const Case& c :
       {Case{21, 3, nullptr}, Case{std::nullopt, std::nullopt, nullptr}, Case{20, 3, "more than 20 bytes"},
        Case{21, 2, "more than 2 members"}, Case{0, std::nullopt, "more than 0 bytes"}}) {
    auto checked = check_archive(fd, "2.8.0", ArchiveLimits{c.bytes, c.members});
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.refusal;
      EXPECT_NE(checked.error().find(c.refusal), std::string::npos) << checked.error();
    }
  }
  // The same descriptor with a 20-byte limit must be refused without switching away from 2.7.1.
  auto refused = install_package(fd, prefix, "2.8.0", ArchiveLimits{20, 3});
  ::close(fd);
  ASSERT_FALSE(refused);
  EXPECT_EQ(started_version(prefix), "2.7.1");
}

struct BadArchive {
  const char* name;
  const char*
      build;  // shell commands run in the stage folder, then archived (unless they write ../bad.tar.gz and fail)
  const char* version;
  const char* refusal;  // part of the error text
};

// Inherits the fixture, so each table case starts with 2.7.1 installed.
class InstallRefuses : public InstallLayout, public ::testing::WithParamInterface<BadArchive> {};

TEST_P(InstallRefuses, MalformedPackagesAndKeepsTheOldVersion) {
  const fs::path stage = dir.path() / "bad";
  fs::create_directories(stage);
  // The build runs in a shell inside the stage folder. Cases that make their own archive end with
  // false, so the && chain skips the default tar.
  run("cd " + stage.string() + " && " + GetParam().build + " && tar -czf ../bad.tar.gz * >/dev/null 2>&1");
  auto res = install_package(dir.path() / "bad.tar.gz", prefix, GetParam().version);
  ASSERT_FALSE(res);
  // Every refusal must begin with the bad-package text and contain the case's reason.
  EXPECT_EQ(res.error().rfind(text::kBadPackage, 0), 0u) << res.error();
  EXPECT_NE(res.error().find(GetParam().refusal), std::string::npos) << res.error();
  EXPECT_EQ(started_version(prefix), "2.7.1");
  // No staging folder may be left behind by a refused install.
  for (const auto& e : fs::directory_iterator(prefix / "versions"))
    EXPECT_EQ(e.path().filename().string().rfind(".staging-", 0), std::string::npos) << e.path();
  EXPECT_FALSE(fs::exists(dir.path() / "evil")) << "nothing was written outside the prefix";
  EXPECT_FALSE(fs::exists(prefix / "versions" / "evil"));
}

constexpr const char* kNotPlain = "a member is not a plain file or folder";
constexpr const char* kOutside = "a member lies outside the version folder";

// Each case's name becomes the test name suffix. Several cases use tar options to produce member
// names or types that a plain folder could not.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallRefuses,
    ::testing::Values(
        BadArchive{"symlink", "mkdir -p 2.8.0/bin && ln -s /etc/passwd 2.8.0/bin/kelvox", "2.8.0", kNotPlain},
        BadArchive{"hardlink", "mkdir -p 2.8.0/bin && echo x > 2.8.0/bin/kelvox && ln 2.8.0/bin/kelvox 2.8.0/bin/other",
                   "2.8.0", kNotPlain},
        BadArchive{"device",
                   "tar -czf ../bad.tar.gz -C / dev/null --transform 's,^dev/null,2.8.0/bin/kelvox,' && false", "2.8.0",
                   kNotPlain},
        BadArchive{"dot_dot",
                   "mkdir -p 2.8.0/bin && echo x > 2.8.0/bin/kelvox && echo x > evil && "
                   "tar -czf ../bad.tar.gz 2.8.0 evil --transform 's,^evil$,2.8.0/../../evil,' && false",
                   "2.8.0", kOutside},
        BadArchive{"absolute_name",
                   "mkdir -p 2.8.0/bin && echo x > 2.8.0/bin/kelvox && "
                   "tar -czPf ../bad.tar.gz \"$PWD/2.8.0\" && false",
                   "2.8.0", kOutside},
        BadArchive{"wrong_folder", "mkdir -p 2.9.0/bin && echo x > 2.9.0/bin/kelvox", "2.8.0", kOutside},
        BadArchive{"no_bin", "mkdir -p 2.8.0/lib && echo x > 2.8.0/lib/a", "2.8.0", "no bin folder"},
        BadArchive{"unsafe_version", "mkdir -p x/bin && echo x > x/bin/kelvox", "../x", "unusable version"},
        BadArchive{"stray_member", "mkdir -p 2.8.0/bin && echo x > 2.8.0/bin/kelvox && echo x > stray", "2.8.0",
                   kOutside},
        BadArchive{"not_an_archive", "echo junk > junk && cp junk ../bad.tar.gz && false", "2.8.0", "exited"}),
    [](const auto& info) { return std::string(info.param.name); });

// An executable under <prefix>/versions/<v>/bin yields the canonical prefix and relaunches through
// current. A program outside any prefix has no prefix and relaunches itself.
TEST(InstallPaths, PrefixAndRelaunchTarget) {
  TempDir dir;
  const fs::path exe = dir.path() / "p" / "versions" / "2.7.1" / "bin" / "kelvox";
  write_text(exe, "x");
  write_text(dir.path() / "p" / "versions" / "2.8.0" / "bin" / "kelvox", "y");
  fs::create_directory_symlink("versions/2.8.0", dir.path() / "p" / "current");
  ASSERT_TRUE(prefix_of_executable(exe));
  EXPECT_EQ(*prefix_of_executable(exe), fs::canonical(dir.path() / "p"));
  EXPECT_EQ(relaunch_target(exe), fs::canonical(dir.path() / "p") / "current" / "bin" / "kelvox");
  const fs::path loose = dir.path() / "build" / "bin" / "kelvox";
  write_text(loose, "z");
  EXPECT_FALSE(prefix_of_executable(loose));
  EXPECT_EQ(relaunch_target(loose), loose);
}

TEST(InstallPaths, SafeVersionNames) {
  // Pre-release and build suffixes are accepted. Empty names, slashes, leading dots, a double dot
  // and a trailing space are refused.
  for (const char* ok : {"2.8.0", "2.8.0-rc.1", "2.8.0+b1"}) EXPECT_TRUE(safe_version_name(ok)) << ok;
  for (const char* bad : {"", "..", "../x", "a/b", ".hidden", "2.8.0 ", "2..8"})
    EXPECT_FALSE(safe_version_name(bad)) << bad;
}

}  // namespace
}  // namespace kelvox::update
