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
  const fs::path out = prefix / "out.txt";
  run((prefix / "current" / "bin" / "kelvox").string() + " > " + out.string() + " 2>/dev/null");
  std::string text = read_text(out);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class InstallLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix = dir.path() / "prefix";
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
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallHooks hooks{[] { ::raise(SIGKILL); }};
    (void)install_package(archive, prefix, "2.8.0", hooks);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(fs::is_directory(prefix / "versions" / "2.8.0" / "bin"));  // unpacked, never switched
  EXPECT_EQ(current_version(prefix), "2.7.1");
  EXPECT_EQ(started_version(prefix), "2.7.1");

  auto again = install_package(archive, prefix, "2.8.0");  // a later install finishes the job
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(started_version(prefix), "2.8.0");
}

struct BadArchive {
  const char* name;
  const char* build;  // shell commands run in the stage folder, then archived
  const char* version;
};

class InstallRefuses : public InstallLayout, public ::testing::WithParamInterface<BadArchive> {};

TEST_P(InstallRefuses, MalformedPackagesAndKeepsTheOldVersion) {
  const fs::path stage = dir.path() / "bad";
  fs::create_directories(stage);
  run("cd " + stage.string() + " && " + GetParam().build + " && tar -czf ../bad.tar.gz * >/dev/null 2>&1");
  auto res = install_package(dir.path() / "bad.tar.gz", prefix, GetParam().version);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().rfind(text::kBadPackage, 0), 0u) << res.error();
  EXPECT_EQ(started_version(prefix), "2.7.1");
  for (const auto& e : fs::directory_iterator(prefix / "versions"))
    EXPECT_EQ(e.path().filename().string().rfind(".staging-", 0), std::string::npos) << e.path();
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstallRefuses,
    ::testing::Values(BadArchive{"symlink", "mkdir -p 2.8.0/bin && ln -s /etc/passwd 2.8.0/bin/kelvox", "2.8.0"},
                      BadArchive{"wrong_folder", "mkdir -p 2.9.0/bin && echo x > 2.9.0/bin/kelvox", "2.8.0"},
                      BadArchive{"no_bin", "mkdir -p 2.8.0/lib && echo x > 2.8.0/lib/a", "2.8.0"},
                      BadArchive{"unsafe_version", "mkdir -p x/bin && echo x > x/bin/kelvox", "../x"},
                      BadArchive{"stray_member", "mkdir -p 2.8.0/bin && echo x > 2.8.0/bin/kelvox && echo x > stray",
                                 "2.8.0"},
                      BadArchive{"not_an_archive", "echo junk > junk && cp junk ../bad.tar.gz && false", "2.8.0"}),
    [](const auto& info) { return std::string(info.param.name); });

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
  for (const char* ok : {"2.8.0", "2.8.0-rc.1", "2.8.0+b1"}) EXPECT_TRUE(safe_version_name(ok)) << ok;
  for (const char* bad : {"", "..", "../x", "a/b", ".hidden", "2.8.0 ", "2..8"})
    EXPECT_FALSE(safe_version_name(bad)) << bad;
}

}  // namespace
}  // namespace kelvox::update
