// What the service's sessions and HTTP handlers share.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "attempt_ledger.hpp"
#include "audio_store.hpp"
#include "eval_service.hpp"
#include "evaluation.hpp"
#include "token_authority.hpp"

namespace kelvox::evalsvc {

// The pitch range measured on earlier attempts under the same access token
// (one engine of one learner), used to judge isolated syllables of later ones.
class SpeakerProfiles {
 public:
  std::optional<kelvox::eval::SpeakerProfile> find(const std::string& token) const;
  void remember(const std::string& token, const kelvox::eval::SpeakerProfile& profile);

 private:
  static constexpr std::size_t kMaxEntries = 10000;
  mutable std::mutex mutex_;
  std::map<std::string, kelvox::eval::SpeakerProfile> profiles_;
};

// Open sessions, in total, per access token and per learner (whatever
// number of tokens the learner holds).
class SessionSlots {
 public:
  class Slot {
   public:
    Slot(SessionSlots& owner, std::string token, std::string learner)
        : owner_(owner), token_(std::move(token)), learner_(std::move(learner)) {}
    ~Slot() { owner_.release(token_, learner_); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    SessionSlots& owner_;
    std::string token_, learner_;
  };
  struct Caps {
    int total, per_token, per_learner;
  };
  // nullptr when a cap is reached. `learner` is "" for tokens without one.
  std::unique_ptr<Slot> take(const std::string& token, const std::string& learner, Caps caps);

 private:
  void release(const std::string& token, const std::string& learner);
  std::mutex mutex_;
  int total_ = 0;
  std::map<std::string, int> per_token_, per_learner_;
};

struct Service::State {
  explicit State(Config config);

  Config config;
  TokenAuthority tokens;
  AudioStore audio;
  SpeakerProfiles speakers;
  AttemptLedger attempts;  // learners' finished attempts, for their judge
  SessionSlots slots;
  // Evaluations run here, off the network threads.
  boost::asio::thread_pool workers;
};

}  // namespace kelvox::evalsvc
