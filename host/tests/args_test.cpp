/*
 * Tests that the argument reader's errors read like a JSON deserializer's ("invalid type",
 * "invalid value", "missing field") behind an "invalid args `key` for command `name`:" prefix. It
 * also tests that the compact argument text parser yields documents that every command decodes
 * exactly as it decodes nlohmann's reference parse, including long byte arrays stored as binary.
 * Finally it tests that each command table row can be found and has both a decoder and a handler,
 * and that an upload token makes the access keys optional.
 */
#include "commands/args.hpp"

#include <gtest/gtest.h>

namespace kelvox::commands {
namespace {

using nlohmann::json;

// A case pairs the argument JSON with the reason expected after the common prefix.
struct Case {
  const char* args;
  const char* reason;  // nullptr: decodes
};

// An empty string stands for success, so one comparison covers both outcomes.
std::string u64_reason(const char* args) {
  auto r = ArgReader("read_today_log", json::parse(args)).optional_u64("maxBytes");
  return r ? "" : r.error();
}

TEST(HostArgs, UnsignedReasonsReadLikeAJsonDecoder) {
  // A string, a negative number, a fraction, a boolean, an array and an object are each refused
  // with their own wording; null and an absent key both decode to no value, and 2^64−1 still fits.
  const Case cases[] = {
      {R"j({"maxBytes":"10"})j", "invalid type: string \"10\", expected u64"},
      {R"j({"maxBytes":-1})j", "invalid value: integer `-1`, expected u64"},
      {R"j({"maxBytes":1.5})j", "invalid type: floating point `1.5`, expected u64"},
      {R"j({"maxBytes":true})j", "invalid type: boolean `true`, expected u64"},
      {R"j({"maxBytes":[1]})j", "invalid type: sequence, expected u64"},
      {R"j({"maxBytes":{}})j", "invalid type: map, expected u64"},
      {R"j({"maxBytes":null})j", nullptr},
      {R"j({})j", nullptr},
      {R"j({"maxBytes":18446744073709551615})j", nullptr},
  };
  for (const Case& c : cases) {
    const std::string got = u64_reason(c.args);
    if (c.reason == nullptr) {
      EXPECT_EQ(got, "") << c.args;
    } else {
      EXPECT_EQ(got, std::string("invalid args `maxBytes` for command `read_today_log`: ") + c.reason) << c.args;
    }
  }
}

TEST(HostArgs, KeepDaysIsThirtyTwoBits) {
  // 4294967295 is 2^32−1, the largest u32; one more is refused as an invalid value rather than
  // wrapped.
  auto ok = ArgReader("cleanup_logs", json::parse(R"j({"keepDays":4294967295})j")).optional_u32("keepDays");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok.value(), 4294967295u);
  auto over = ArgReader("cleanup_logs", json::parse(R"j({"keepDays":4294967296})j")).optional_u32("keepDays");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(),
            "invalid args `keepDays` for command `cleanup_logs`: invalid value: integer `4294967296`, expected u32");
}

TEST(HostArgs, TextRequiredAndTyped) {
  // A required text refuses a wrong type, a missing key and null alike.
  const json args = json::parse(R"j({"name":5,"extra":1,"n":null})j");
  const ArgReader a("greet", args);
  EXPECT_EQ(a.text("name").error(),
            "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(a.text("missing").error(), "invalid args `missing` for command `greet`: missing field `missing`");
  EXPECT_EQ(a.text("n").error(), "invalid args `n` for command `greet`: invalid type: null, expected a string");
  // The optional reader still refuses a wrong type, but it takes null as no value.
  EXPECT_FALSE(a.optional_text("name"));
  EXPECT_FALSE(a.optional_text("n").value().has_value());
}

TEST(HostArgs, ByteArrayElementsMustBeBytes) {
  // Each element must be an integer from 0 to 255: 1.0 is refused as floating point even though it
  // is whole, and a non-array fails as "expected a sequence".
  const Case cases[] = {
      {R"j({"data":[0,255]})j", nullptr},
      {R"j({"data":[]})j", nullptr},
      {R"j({"data":[1,256]})j", "invalid value: integer `256`, expected u8"},
      {R"j({"data":[-1]})j", "invalid value: integer `-1`, expected u8"},
      {R"j({"data":[1.0]})j", "invalid type: floating point `1.0`, expected u8"},
      {R"j({"data":["1"]})j", "invalid type: string \"1\", expected u8"},
      {R"j({"data":"abc"})j", "invalid type: string \"abc\", expected a sequence"},
      {R"j({"data":null})j", "invalid type: null, expected a sequence"},
      {R"j({})j", "missing field `data`"},
  };
  for (const Case& c : cases) {
    auto r = ArgReader("save_recording", json::parse(c.args)).bytes("data");
    if (c.reason == nullptr) {
      EXPECT_TRUE(r) << c.args;
    } else {
      ASSERT_FALSE(r) << c.args;
      EXPECT_EQ(r.error(), std::string("invalid args `data` for command `save_recording`: ") + c.reason);
    }
  }
  // The decoded bytes keep their order and values.
  auto bytes = ArgReader("save_recording", json::parse(R"j({"data":[0,127,255]})j")).bytes("data");
  EXPECT_EQ(bytes.value(), (std::vector<std::uint8_t>{0, 127, 255}));
}

TEST(HostArgs, HeadersAreAnOptionalMapOfText) {
  // Headers must be an object whose values are all strings; an array fails as "expected a map".
  auto ok = ArgReader("proxy_http_request", json::parse(R"j({"headers":{"a":"1"}})j")).optional_text_map("headers");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok.value()->at("a"), "1");
  auto bad = ArgReader("proxy_http_request", json::parse(R"j({"headers":{"a":1}})j")).optional_text_map("headers");
  EXPECT_EQ(bad.error(),
            "invalid args `headers` for command `proxy_http_request`: invalid type: integer `1`, expected a string");
  auto list = ArgReader("proxy_http_request", json::parse(R"j({"headers":[]})j")).optional_text_map("headers");
  EXPECT_EQ(list.error(),
            "invalid args `headers` for command `proxy_http_request`: invalid type: sequence, expected a map");
}

// Arguments that are not an object are read as if every key were absent, so required keys fail as
// missing and optional ones give no value.
TEST(HostArgs, NonObjectArgumentsCountAsMissingKeys) {
  EXPECT_EQ(ArgReader("greet", json::array()).text("name").error(),
            "invalid args `name` for command `greet`: missing field `name`");
  EXPECT_FALSE(ArgReader("read_today_log", json(nullptr)).optional_u64("maxBytes").value().has_value());
}

}  // namespace
}  // namespace kelvox::commands

#include "commands/args_json.hpp"
#include "commands/command_table.hpp"

namespace kelvox::commands {
namespace {

// The compact parse must decode exactly like the reference parser.
TEST(HostArgsText, CompactByteArraysDecodeLikeArrays) {
  // The cases include bytes out of range, a fraction, -0 and 2.0, a number above u64, a sequence
  // where a map is expected and an array where a number is expected.
  const char* cases[] = {
      R"j({"fileName":"a","data":[0,1,255],"recordingType":"t"})j",
      R"j({"fileName":"a","data":[1,256],"recordingType":"t"})j",
      R"j({"fileName":"a","data":[],"recordingType":"t"})j",
      R"j({"fileName":[1,2],"data":[1],"recordingType":"t"})j",
      R"j({"fileName":"a","data":[1,-0,2.0],"recordingType":"t"})j",
      R"j({"fileName":"a","data":[18446744073709551616],"recordingType":"t"})j",
      R"j({"url":"u","method":"GET","headers":[1,2]})j",
      R"j({"maxBytes":[7]})j",
  };
  for (const char* text : cases) {
    const auto fast = parse_args_text(text);
    ASSERT_TRUE(fast) << text;
    const auto reference = nlohmann::json::parse(text);
    // Every command decodes both parses, and they must agree on success and, when they fail, on
    // the exact error text.
    for (const CommandSpec& command : command_table()) {
      const auto a = decode_args(command, fast.value());
      const auto b = decode_args(command, reference);
      ASSERT_EQ(a.ok(), b.ok()) << command.name << " " << text;
      if (!a.ok()) {
        EXPECT_EQ(a.error(), b.error()) << command.name << " " << text;
      }
    }
  }
  // An array that holds only bytes becomes binary, at the top level and inside the bridge's args.
  EXPECT_TRUE(parse_args_text(R"j({"data":[1,2]})j").value()["data"].is_binary());
  // Inside the bridge's envelope too; deeper nesting reads like the reference.
  EXPECT_TRUE(
      parse_args_text(R"j({"token":"t","name":"n","args":{"data":[1,2]}})j").value()["args"]["data"].is_binary());
  // Deep nesting is read the reference way, and a non-ASCII string comes through intact.
  const char* deep = R"j({"a":{"b":{"c":{"d":{"e":{"data":[1,2]},"f":"é"}}}}})j";
  const auto nested = parse_args_text(deep).value()["a"]["b"]["c"]["d"];
  EXPECT_TRUE(nested["e"]["data"].is_binary());
  EXPECT_EQ(nested["f"], "\u00e9");
  // Truncated or empty text is a parse failure, not an empty document.
  EXPECT_FALSE(parse_args_text("{"));
  EXPECT_FALSE(parse_args_text(""));
}

// Long byte arrays go through the word-at-a-time reader: every value from 0
// to 255 comes out as the reference parser reads it, and every malformed
// element (wherever it falls in a word) is judged as the reference judges it.
TEST(HostArgsText, CompactByteArraysMatchTheReferenceParser) {
  std::string all;
  // 37 is odd, so (v*37+round)%256 visits every value from 0 to 255 once per round, in scrambled
  // order; three rounds give 768 elements, e.g. v=1 in round 0 gives 37.
  for (int round = 0; round < 3; ++round) {
    for (int v = 0; v < 256; ++v) all += (all.empty() ? "" : ",") + std::to_string((v * 37 + round) % 256);
  }
  // The variants add spacing, out-of-range values, a leading zero, empty and negative elements,
  // exponent and fraction forms, a trailing comma, and bad elements inserted at offsets 40 and 41
  // so they fall at different places within a word.
  const std::string cases[] = {
      all,
      all + ",7",
      "5," + all,
      all + " , 3",
      " " + all + " ",
      all + ",256",
      all + ",1000",
      all + ",01",
      all + ",,4",
      all + ",-1",
      all + ",1e2",
      all + ",2.0",
      all + ",",
      "00," + all,
      all.substr(0, 40) + ",999," + all.substr(40),
      all.substr(0, 41) + "x" + all.substr(41),
  };
  for (const std::string& elements : cases) {
    // Each element list is closed four ways: properly, without its brace, with a space, and with
    // trailing junk.
    for (const char* tail : {"]}", "]", "] }", "]}x"}) {
      const std::string text = R"({"fileName":"a","data":[)" + elements + tail;
      const auto reference = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
      const auto fast = parse_args_text(text);
      // The fast parse must succeed exactly when the reference accepts the text.
      ASSERT_EQ(bool(fast), !reference.is_discarded()) << text.substr(0, 80) << " ... " << tail;
      if (!fast) continue;
      const auto& data = fast.value()["data"];
      if (!data.is_binary()) {  // not all bytes: an ordinary array, as the reference reads it
        ASSERT_EQ(data, reference["data"]);
        continue;
      }
      const std::vector<std::uint8_t> bytes(data.get_binary().begin(), data.get_binary().end());
      ASSERT_EQ(bytes.size(), reference["data"].size());
      // Each binary byte is compared with the reference's integer at the same index.
      for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], reference["data"][i].get<int>()) << i;
    }
  }
}

// A command exists only as a row with both a decoder and a handler.
TEST(HostCommandTable, EveryRowDecodesAndRuns) {
  // The table has exactly 17 commands.
  ASSERT_EQ(command_table().size(), 17u);
  for (const CommandSpec& command : command_table()) {
    EXPECT_NE(command.decode, nullptr) << command.name;
    EXPECT_NE(command.run, nullptr) << command.name;
    // find_command must return this very row, so no earlier row has the same name.
    EXPECT_EQ(find_command(command.name), &command);
  }
}

// With a token signed elsewhere the keys may be absent or empty; without one
// they are required where they always were.
TEST(HostCommandTable, UploadTokenMakesTheKeysOptional) {
  using nlohmann::json;
  // Both rows must exist, since they are dereferenced without a check.
  const CommandSpec& file = *find_command("upload_single_file_to_qiniu");
  const CommandSpec& folder = *find_command("upload_recording_folder_to_qiniu");
  // With a token, missing access and secret keys decode as empty strings.
  const auto with_token = decode_args(file, json{{"filePath", "/f"}, {"bucket", "b"}, {"uploadToken", "tok"}});
  ASSERT_TRUE(with_token) << with_token.error();
  const auto& args = std::get<net::UploadFileArgs>(with_token.value());
  EXPECT_EQ(args.uploadToken, "tok");
  EXPECT_EQ(args.accessKey, "");
  EXPECT_EQ(args.secretKey, "");
  const auto empty_keys = decode_args(
      folder,
      json{{"localDirectory", "/d"}, {"accessKey", ""}, {"secretKey", ""}, {"bucket", "b"}, {"uploadToken", "t"}});
  ASSERT_TRUE(empty_keys) << empty_keys.error();
  EXPECT_EQ(std::get<net::UploadFolderArgs>(empty_keys.value()).uploadToken, "t");

  // Without a token, the access key is required again and is the first field reported.
  EXPECT_EQ(decode_args(file, json{{"filePath", "/f"}, {"bucket", "b"}}).error(),
            "invalid args `accessKey` for command `upload_single_file_to_qiniu`: missing field `accessKey`");
  // A token of the wrong type is refused, even when both keys are present.
  EXPECT_EQ(
      decode_args(file,
                  json{{"filePath", "/f"}, {"accessKey", "a"}, {"secretKey", "s"}, {"bucket", "b"}, {"uploadToken", 5}})
          .error(),
      "invalid args `uploadToken` for command `upload_single_file_to_qiniu`: invalid type: integer `5`, "
      "expected a string");
  // Key types are still checked when a token is present.
  EXPECT_EQ(
      decode_args(file, json{{"filePath", "/f"}, {"accessKey", 1}, {"bucket", "b"}, {"uploadToken", "t"}}).error(),
      "invalid args `accessKey` for command `upload_single_file_to_qiniu`: invalid type: integer `1`, "
      "expected a string");
}

}  // namespace
}  // namespace kelvox::commands
