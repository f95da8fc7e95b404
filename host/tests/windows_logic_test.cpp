/*
 * Checks the pure decision helpers of the Windows platform layer against fixed input/expected
 * tables. The helpers covered map wmic battery output to a computer type and a version string to
 * an edition. Others turn UTF-16 adapter names and console bytes into UTF-8, and camera query
 * outputs and instance ids into the camera list and its ids.
 */
#include "platform/windows/windows_logic.hpp"

#include <gtest/gtest.h>

namespace kelvox::platform::windows {
namespace {

TEST(HostWindowsLogic, WmicBatteryOutput) {
  // A missing result (nullopt) is kept apart from empty output. A header alone or the "No
  // Instance(s)" text answers like empty output, while any line after the header, even undecodable
  // bytes, gives the third answer.
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, "未知"},                           // wmic missing
      {std::string(""), "台式机"},                      // no output
      {std::string("Status  \r\r\n\r\r\n"), "台式机"},  // header only
      {std::string("Status  \r\r\nOK      \r\r\n\r\r\n"), "笔记本"},
      {std::string("No Instance(s) Available.\r\n"), "台式机"},
      {std::string("Status\r\n\xff\xfe\r\n"), "笔记本"},  // undecodable status line still counts
  };
  for (const auto& [output, expected] : cases) EXPECT_EQ(computer_type_from_wmic(output), expected);
}

TEST(HostWindowsLogic, EditionFromVersion) {
  // Major number 6 gives Windows 7 for build 7601, an edition for 9820 and nothing for 9200 or
  // 9600, so the result depends on the build and not only on the leading number.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"10 (22631)", "Windows 10/11"}, {"11 (22000)", "Windows 10/11"}, {"6 (9200)", std::nullopt},
      {"8 (9200)", "Windows 8/8.1"},   {"6 (7601)", "Windows 7"},       {"", std::nullopt},
      {"6 (9600)", std::nullopt},      {"6 (9820)", "Windows 8/8.1"},
  };
  for (const auto& [version, expected] : cases) EXPECT_EQ(edition_from_version(version), expected) << version;
}

TEST(HostWindowsLogic, FriendlyNameUpToNulWithin256Units) {
  std::u16string name = u"以太网 2";
  name.push_back(u'\0');
  name += u"garbage";
  EXPECT_EQ(friendly_name_from_utf16(name), "以太网 2");
  // Without a NUL in the first 256 units the name is empty rather than truncated.
  EXPECT_EQ(friendly_name_from_utf16(std::u16string(300, u'a')), "");  // no NUL within 256
  std::u16string lone = u"a";
  // A lone high surrogate becomes U+FFFD, whose UTF-8 form is the three bytes EF BF BD.
  lone.push_back(static_cast<char16_t>(0xD800));
  lone.push_back(u'\0');
  EXPECT_EQ(friendly_name_from_utf16(lone), "a\xEF\xBF\xBD");
  // A supplementary-plane code point arrives as a surrogate pair and must come out as one
  // four-byte UTF-8 sequence.
  EXPECT_EQ(utf16_to_utf8_lossy(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(HostWindowsLogic, ConsoleTextDecoding) {
  EXPECT_EQ(decode_console_text("Windows 10 专业版"), "Windows 10 专业版");  // valid UTF-8 kept
  EXPECT_EQ(decode_console_text("\xD7\xA8\xD2\xB5\xB0\xE6"), "专业版");      // GB18030
  EXPECT_EQ(decode_console_text("\x81"), "\xEF\xBF\xBD");                    // neither: lossy UTF-8
  // The strict decoder rejects this byte instead of replacing it, which lets decode_console_text
  // fall through to lossy UTF-8.
  EXPECT_FALSE(decode_gb18030_strict("\x81"));
}

TEST(HostWindowsLogic, CameraAnswers) {
  using CL = Devices::CameraList;
  auto check = [](const CL& got, const std::string& data, std::optional<std::string> message) {
    EXPECT_EQ(got.data, data);
    EXPECT_EQ(got.message, message);
  };
  check(camera_list(std::nullopt, std::nullopt), "[]", "获取摄像头设备失败");
  // Surrounding whitespace is trimmed, and a single object is passed through without being wrapped
  // in an array.
  check(camera_list(std::string(" [{\"deviceId\":\"a\"}]\r\n"), std::nullopt), "[{\"deviceId\":\"a\"}]", std::nullopt);
  check(camera_list(std::string("{\"deviceId\":\"a\"}"), std::nullopt), "{\"deviceId\":\"a\"}", std::nullopt);
  check(camera_list(std::string("[]\r\n"), std::nullopt), "[]", "没有检测到摄像头设备");
  // An empty first answer makes the second one decide; "\r\n" trims to empty data with no message.
  check(camera_list(std::string(""), std::string("\r\n")), "", std::nullopt);
  // The second answer replaces a first answer of "[]".
  check(camera_list(std::string("[]"), std::string("[{\"x\":1}]")), "[{\"x\":1}]", std::nullopt);
  EXPECT_FALSE(camera_query_needs_fallback(std::nullopt));
  EXPECT_TRUE(camera_query_needs_fallback(std::string(" [] ")));
}

TEST(HostWindowsLogic, CameraIds) {
  // Backslashes, '&' and '-' all become '_'; an empty instance id falls back to "camera_" plus the
  // index.
  EXPECT_EQ(camera_device_id("ROOT\\CAMERA\\0000", 0), "ROOT_CAMERA_0000");
  EXPECT_EQ(camera_device_id("USB\\VID_046D&PID_0825-1", 0), "USB_VID_046D_PID_0825_1");
  EXPECT_EQ(camera_device_id("", 2), "camera_2");
}

}  // namespace
}  // namespace kelvox::platform::windows
