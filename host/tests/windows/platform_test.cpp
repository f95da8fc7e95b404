// The Windows platform layer's own calls: code page 54936, helper programs
// without a console, the network check on Winsock, the system probe.
// Windows headers in the order they need: windows.h (winsock2.h before it) first.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <regex>

#include "commands/system_commands.hpp"
#include "loopback_listener.hpp"
#include "platform/windows/process_runner.hpp"
#include "platform/windows/windows_logic.hpp"
#include "platform/windows/windows_probe.hpp"

namespace kelvox::platform::windows {
namespace {

// Each case pairs raw bytes with the expected UTF-8 text; nullopt means the strict decoder must
// refuse the input rather than guess.
TEST(HostWinGb18030, DecodesThroughTheSystemCodePage) {
  const struct {
    std::string bytes;
    std::optional<std::string> expected;
  } cases[] = {
      {"\xC4\xE3\xBA\xC3", "你好"},  // two-byte range
      {"\xD7\xA8\xD2\xB5\xB0\xE6", "专业版"},
      {"abc", "abc"},
      {"", ""},
      {"\xC4", std::nullopt},      // cut short
      {"\xFF\xFF", std::nullopt},  // not GB18030
  };
  // Streaming c.bytes prints the raw input of a failing case next to the mismatch.
  for (const auto& c : cases) EXPECT_EQ(decode_gb18030_strict(c.bytes), c.expected) << c.bytes;
}

TEST(HostWinGb18030, FourByteSequencesWhereTheSystemHasCodePage54936) {
  // Without code page 54936 the four-byte sequences cannot be checked, so the test is skipped
  // rather than failed.
  if (!::IsValidCodePage(54936)) GTEST_SKIP() << "no code page 54936 here (Wine); GBK decodes the two-byte range";
  // The expected values are the UTF-8 bytes of the code points in the trailing comments, so a
  // four-byte sequence must decode past the two-byte range.
  EXPECT_EQ(decode_gb18030_strict("\x81\x30\x81\x30"), "\xC2\x80");          // U+0080
  EXPECT_EQ(decode_gb18030_strict("\x95\x32\x82\x36"), "\xF0\x90\x80\x80");  // U+10000
}

TEST(HostWinGb18030, ConsoleTextPrefersUtf8ThenGb18030ThenLossy) {
  EXPECT_EQ(decode_console_text("已是 UTF-8"), "已是 UTF-8");
  EXPECT_EQ(decode_console_text("\xD6\xD0\xCE\xC4"), "中文");
  // "\xFF" is neither valid UTF-8 nor valid GB18030, so the lossy path keeps 'a' and turns the bad
  // byte into U+FFFD, whose UTF-8 bytes are EF BF BD.
  EXPECT_EQ(decode_console_text("a\xFF"), "a\xEF\xBF\xBD");
}

// Plain arguments pass bare. An argument with a space, or an empty one, is quoted. Inner quotes
// get a backslash, and a trailing backslash is doubled so it cannot escape the closing quote, e.g.
// "C:\dir with space\" ends in \\".
TEST(HostWinRunner, QuotesArgumentsTheWayTheRuntimeSplitsThem) {
  const struct {
    std::vector<std::string> argv;
    std::wstring line;
  } cases[] = {
      {{"wmic", "path", "Win32_Battery"}, L"wmic path Win32_Battery"},
      {{"a b"}, L"\"a b\""},
      {{"say \"hi\""}, L"\"say \\\"hi\\\"\""},
      {{"C:\\dir with space\\"}, L"\"C:\\dir with space\\\\\""},
      {{""}, L"\"\""},
      {{"中文"}, L"中文"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_line(c.argv), c.line);
}

TEST(HostWinRunner, CapturesStandardOutputAndReportsWhatCannotStart) {
  const auto out = run_capturing({"cmd", "/c", "echo kelvox-runner"});
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->find("kelvox-runner"), std::string::npos) << *out;
  // A program that cannot be started yields nullopt rather than empty output.
  EXPECT_EQ(run_capturing({"kelvox-no-such-program-here"}), std::nullopt);
}

TEST(HostWinProbe, SnapshotHasVersionTextAndHostName) {
  WindowsProbe probe;
  const OsSnapshot snap = probe.snapshot();
  ASSERT_TRUE(snap.version.has_value());
  // The version must read as a number followed by a parenthesised number, "<n> (<m>)".
  EXPECT_TRUE(std::regex_match(*snap.version, std::regex(R"(\d+ \(\d+\))"))) << *snap.version;
  ASSERT_TRUE(snap.hostname.has_value());
  EXPECT_FALSE(snap.hostname->empty());
  const auto info = commands::get_system_info(probe);
  EXPECT_EQ(info["architecture"], "x86_64");
  const std::string network = info["networkType"];
  // rfind(prefix, 0) == 0 is a prefix test, so any wired answer beginning "有线 (" is accepted.
  EXPECT_TRUE(network == "WiFi" || network == "未知" || network.rfind("有线 (", 0) == 0) << network;
  const std::string kind = info["computerType"];
  EXPECT_TRUE(kind == "笔记本" || kind == "台式机" || kind == "未知") << kind;
}

TEST(HostWinProbe, AdapterQueryAnswersTheSystemList) {
  const auto adapters = system_adapters();
  ASSERT_TRUE(adapters.has_value());
  EXPECT_FALSE(adapters->empty());  // at least the loopback adapter
}

TEST(HostWinNetworkCheck, ConnectsToAListeningPortWithWholeMilliseconds) {
  testing::Listener listener;
  const auto answer = commands::check_network("127.0.0.1:" + std::to_string(listener.port()));
  EXPECT_EQ(answer["connected"], true) << answer.dump();
  // Latency must be a JSON integer, not a floating value, which is what "whole milliseconds"
  // asserts.
  EXPECT_TRUE(answer["latency"].is_number_unsigned() || answer["latency"].is_number_integer()) << answer.dump();
  EXPECT_TRUE(answer["error"].is_null());
}

TEST(HostWinNetworkCheck, ReportsRefusalAndBadAddresses) {
  // The listener is destroyed at the end of the block, so nothing listens on its port when the
  // check runs and the connection is refused.
  int closed_port = 0;
  {
    testing::Listener gone;
    closed_port = gone.port();
  }
  const auto refused = commands::check_network("127.0.0.1:" + std::to_string(closed_port));
  EXPECT_EQ(refused["connected"], false);
  EXPECT_TRUE(refused["latency"].is_null());
  ASSERT_TRUE(refused["error"].is_string());
  // The refusal text must carry the operating system's error code in the "(os error " form.
  EXPECT_NE(refused["error"].get<std::string>().find("(os error "), std::string::npos) << refused.dump();

  const auto bad = commands::check_network("not-an-address:80");
  EXPECT_EQ(bad["connected"], false);
  // An unresolvable host fails before any connection, and its error starts with the DNS failure
  // prefix.
  EXPECT_EQ(bad["error"].get<std::string>().rfind("DNS 解析失败", 0), 0u) << bad.dump();
}

}  // namespace
}  // namespace kelvox::platform::windows
