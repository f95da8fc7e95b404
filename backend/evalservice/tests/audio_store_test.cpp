// Stored audio: only "<public_base>/audio/<32 hex>.wav" maps to a file, and
// only inside the audio folder.
#include <gtest/gtest.h>

#include <fstream>

#include "audio_store.hpp"
#include "eval_service.hpp"
#include "test_client.hpp"
#include "test_server.hpp"
#include "token_authority.hpp"

namespace kelvox::evalsvc {
namespace {

constexpr const char* kBase = "http://127.0.0.1:8787/eval";
const std::string kId = "0123456789abcdef0123456789abcdef";

TEST(AudioStore, MapsOnlyItsOwnUrlsToFilesInItsFolder) {
  // Mapping a URL is pure string work here; the folder is not touched.
  const AudioStore store("/data/eval-audio", kBase);
  EXPECT_EQ(store.path_for_url(std::string(kBase) + "/audio/" + kId + ".wav"),
            std::filesystem::path("/data/eval-audio") / (kId + ".wav"));
  // Each URL differs from the accepted "<base>/audio/<32 lower-case hex>.wav" form in one respect.
  const std::string refused[] = {
      "http://127.0.0.1:8788/eval/audio/" + kId + ".wav",       // other origin
      "https://127.0.0.1:8787/eval/audio/" + kId + ".wav",      // other scheme
      std::string(kBase) + "/audio/../" + kId + ".wav",         // path step
      std::string(kBase) + "/audio/" + kId + ".wav?x=1",        // query
      std::string(kBase) + "/audio/" + kId + ".mp3",            // other extension
      std::string(kBase) + "/audio/" + kId.substr(1) + ".wav",  // short id
      std::string(kBase) + "/audio/0123456789ABCDEF0123456789ABCDEF.wav",
      std::string(kBase) + "/audio/%2e%2e%2fsecrets.json",
      std::string(kBase) + "/audio/sub/" + kId + ".wav",
      "/eval/audio/" + kId + ".wav",  // no origin
      "",
  };
  for (const auto& url : refused) EXPECT_EQ(store.path_for_url(url), std::nullopt) << url;
}

TEST(AudioStore, KeepsRecordingsOnlyForTheRetentionPeriod) {
  // A random suffix gives each run its own folder.
  const auto dir = std::filesystem::temp_directory_path() / ("evalsvc-retention-" + random_hex(6));
  const AudioStore store(dir, kBase);
  const std::vector<std::int16_t> pcm(1600, 100);
  const auto old_one = store.store(pcm), new_one = store.store(pcm);
  const auto old_path = *store.path_for_url(old_one.url), new_path = *store.path_for_url(new_one.url);
  // Thirty-one days old, past the thirty day retention passed below.
  std::filesystem::last_write_time(old_path,
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 31));
  // A file that is not named like a recording, and is older still, must survive the cleanup.
  std::ofstream(dir / "notes.txt") << "not a recording";
  std::filesystem::last_write_time(dir / "notes.txt",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 90));
  // The count returned is the number of recordings removed: only the backdated one.
  EXPECT_EQ(store.remove_older_than(std::chrono::hours(24 * 30)), 1u);
  EXPECT_FALSE(std::filesystem::exists(old_path));
  EXPECT_TRUE(std::filesystem::exists(new_path));
  EXPECT_TRUE(std::filesystem::exists(dir / "notes.txt"));
  std::filesystem::remove_all(dir);
}

TEST(AudioStore, ServesStoredFilesAndNothingElse) {
  testing::TestServer server;
  const auto dir = std::filesystem::temp_directory_path() / ("evalsvc-audio-" + random_hex(6));
  Service service({"app", "0123456789abcdef", dir, server.origin() + "/eval"});
  server.serve(service);

  // This store and the service share the folder, so a file stored here is served by the service.
  const AudioStore store(dir, server.origin() + "/eval/");  // a trailing slash changes nothing
  const std::vector<std::int16_t> samples{1, -2, 3, -4};
  const auto stored = store.store(samples);
  EXPECT_EQ(stored.url, server.origin() + "/eval/audio/" + stored.id + ".wav");
  EXPECT_EQ(service.audio_path_for(stored.url), dir / (stored.id + ".wav"));

  const auto served = testing::http_get(server.port(), "/eval/audio/" + stored.id + ".wav");
  EXPECT_EQ(served.status, 200);
  // A 44-byte WAV header plus four 16-bit samples of 2 bytes each.
  EXPECT_EQ(served.body.size(), 44u + 8u);
  EXPECT_EQ(served.body.substr(0, 4), "RIFF");

  // A well-formed id that was never stored is refused just like encoded or raw path steps and
  // incomplete paths.
  for (const std::string& target :
       std::vector<std::string>{"/eval/audio/" + kId + ".wav", "/eval/audio/..%2f..%2fetc%2fpasswd",
                                "/eval/audio/../../etc/passwd", "/eval/nothing", "/eval/audio/"}) {
    EXPECT_EQ(testing::http_get(server.port(), target).status, 404) << target;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kelvox::evalsvc
