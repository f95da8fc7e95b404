// A long answer through the service exactly as the speech kit sends it: the
// exam's 100 single syllables read by espeak-ng (about a minute), streamed in
// the kit's chunk sizes while interim results run, must be judged exactly as
// the evaluator judges the same recording offline — and a reading with three
// wrong tones must have those three characters marked, nothing after them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <kelvox/eval/evaluator.hpp>

#include "eval_service.hpp"
#include "test_client.hpp"
#include "test_server.hpp"
#include "token_authority.hpp"

namespace kelvox::evalsvc {
namespace {

constexpr const char* kAppId = "6f1c2a8e-3b4d-4e5f-9a7b-0c1d2e3f4a5b";
constexpr const char* kSecret = "0123456789abcdef";
const std::set<std::size_t> kAltered = {10, 45, 80};

struct Syllable {
  std::string character;
  std::string pinyin;  // letters and tone digit, as espeak-ng reads it
};

std::vector<Syllable> read_paper() {
  std::ifstream in(EVALSVC_SINGLE_SYLLABLES);
  std::vector<Syllable> out;
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) out.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return out;
}

// The same syllable with another, clearly different tone (4 ↔ 1, others → 4).
std::string altered_tone(const std::string& pinyin) {
  return pinyin.substr(0, pinyin.size() - 1) + (pinyin.back() == '4' ? "1" : "4");
}

class LongAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("evalsvc-long-" + random_hex(6));
    std::filesystem::create_directories(dir_);
    Config config;
    config.app_id = kAppId;
    config.app_secret = kSecret;
    config.audio_dir = dir_ / "audio";
    config.public_base = server_.origin() + "/eval";
    config.interim_step = std::chrono::milliseconds(300);
    service_ = std::make_unique<Service>(config);
    server_.serve(*service_);
    paper_ = read_paper();
    ASSERT_EQ(paper_.size(), 100u);
    for (const auto& s : paper_) ref_text_ += s.character + "(" + s.pinyin + ") ";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // espeak-ng reads the syllables, comma-separated, at the exam test's pace.
  std::vector<std::int16_t> speak(const std::set<std::size_t>& altered) {
    std::string text;
    for (std::size_t i = 0; i < paper_.size(); ++i) {
      if (i) text += ", ";
      text += altered.contains(i) ? altered_tone(paper_[i].pinyin) : paper_[i].pinyin;
    }
    const auto wav = dir_ / ("reading-" + random_hex(4) + ".wav");
    const std::string cmd = std::string(EVALSVC_ESPEAK_NG) + " -v cmn-latn-pinyin -s 140 -w '" + wav.string() + "' '" +
                            text + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return kelvox::eval::load_wav(wav).samples;  // the offline path: any WAV, converted to 16 kHz
  }

  // One attempt under a fresh token; the chunk sizes cycle like the kit's
  // (4096 samples at 44.1 kHz give 1486 at 16 kHz), some ending mid-sample.
  nlohmann::json stream(const std::vector<std::int16_t>& samples) {
    const auto answer =
        testing::request_token(server_.port(), kAppId, kSecret, testing::now_millis(), "nonce" + random_hex(6));
    const auto token = nlohmann::json::parse(answer.body).at("token").get<std::string>();
    testing::WsClient client(server_.port(), testing::ws_target(token));
    client.send_text(testing::start_message(token, "chapter", ref_text_).dump());
    EXPECT_EQ(client.receive()["type"], "started");
    const auto bytes = testing::pcm_bytes(samples);
    constexpr std::size_t kChunks[] = {2972, 2970, 2973, 1023, 5944};
    int interims = 0;
    std::size_t k = 0;
    bool waited = false;
    for (std::size_t at = 0; at < bytes.size(); ++k) {
      const std::size_t size = std::min(kChunks[k % std::size(kChunks)], bytes.size() - at);
      client.send_binary(std::span(bytes).subspan(at, size));
      at += size;
      // Halfway, the first interim result is awaited: sent all at once, the
      // stop could overtake it, and the attempt would never run alongside one.
      if (!waited && at >= bytes.size() / 2) {
        waited = true;
        const auto first = client.receive();
        EXPECT_EQ(first["type"], "interim") << first.dump();
        ++interims;
      }
    }
    client.send_text(R"({"cmd":"stop"})");
    nlohmann::json final_record;
    for (const auto& message : client.receive_all()) {
      EXPECT_NE(message["type"], "error") << message.dump();
      EXPECT_NE(message["type"], "warning") << message.dump();
      if (message["type"] == "interim") ++interims;
      if (message["type"] == "final") final_record = message["result"];
    }
    EXPECT_GT(interims, 0);
    return final_record;
  }

  nlohmann::json offline(const std::vector<std::int16_t>& samples) const {
    const kelvox::eval::Request request{"chapter", ref_text_};
    return nlohmann::json::parse(
        kelvox::eval::to_result_record(kelvox::eval::evaluate(samples, request), request).dump());
  }

  static std::vector<std::size_t> marked(const nlohmann::json& record) {
    std::vector<std::size_t> out;
    const auto& details = record.at("details");
    for (std::size_t i = 0; i < details.size(); ++i)
      if (details[i]["confidence_level"] != 1) out.push_back(i);
    return out;
  }

  // The judged characters behind the marks, for the failure message.
  static std::string marked_details(const nlohmann::json& record) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto i : marked(record)) out.push_back(record.at("details")[i]);
    return out.dump();
  }

  testing::TestServer server_;
  std::filesystem::path dir_;
  std::unique_ptr<Service> service_;
  std::vector<Syllable> paper_;
  std::string ref_text_;
};

::testing::AssertionResult same_record(nlohmann::json streamed, const nlohmann::json& offline) {
  const auto url = streamed.value("audioUrl", std::string());
  streamed.erase("audioUrl");
  streamed.erase("eof");
  auto expected = offline;
  expected.erase("audioUrl");
  if (url.empty()) return ::testing::AssertionFailure() << "no stored audio";
  if (streamed != expected) {
    return ::testing::AssertionFailure() << "streamed overall " << streamed.value("overall", -1.0) << ", offline "
                                         << expected.value("overall", -1.0);
  }
  return ::testing::AssertionSuccess();
}

TEST_F(LongAnswer, StreamedInKitChunksIsJudgedAsOfflineAndStoredWhole) {
  const auto correct = speak({});
  ASSERT_GT(correct.size(), 16000u * 50) << "a long answer";
  const auto record = stream(correct);
  ASSERT_TRUE(record.is_object());
  EXPECT_TRUE(same_record(record, offline(correct)));
  const auto path = service_->audio_path_for(record["audioUrl"].get<std::string>());
  ASSERT_TRUE(path);
  EXPECT_EQ(kelvox::eval::load_wav(*path).samples, correct);
  const auto marks = marked(record);
  EXPECT_LE(marks.size(), 1u) << nlohmann::json(marks).dump() << " " << marked_details(record);
}

TEST_F(LongAnswer, ThreeWrongTonesAreTheMarksAndCostPoints) {
  const auto correct = stream(speak({}));
  const auto wrong = speak(kAltered);
  const auto record = stream(wrong);
  ASSERT_TRUE(record.is_object());
  EXPECT_TRUE(same_record(record, offline(wrong)));
  const auto marks = marked(record);
  for (const auto i : kAltered) EXPECT_NE(std::find(marks.begin(), marks.end(), i), marks.end()) << i << " not marked";
  EXPECT_LE(marks.size(), kAltered.size() + 1) << nlohmann::json(marks).dump() << " " << marked_details(record);
  EXPECT_LT(record["overall"].get<double>(), correct["overall"].get<double>());
}

}  // namespace
}  // namespace kelvox::evalsvc
