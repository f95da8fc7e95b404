// multipart/form-data read as it arrives: the parts' heads and data are handed
// to a sink in order, holding back only what could be the start of the next
// boundary, so a large file part never has to sit in memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/http.hpp"

namespace kelvox::backend {

class MultipartSink {
 public:
  virtual ~MultipartSink() = default;
  // Each answers false to stop reading (the sink has decided the outcome).
  virtual bool part_begin(const PartHead& head) = 0;
  virtual bool part_data(std::string_view bytes) = 0;
  virtual bool part_end() = 0;
};

class MultipartStream {
 public:
  enum class Result { more, done, malformed, stopped };

  explicit MultipartStream(std::string boundary);
  Result feed(std::string_view bytes, MultipartSink& sink);
  // After the last byte: done only when the closing boundary was seen.
  Result finish() const { return state_ == State::end ? Result::done : Result::malformed; }

 private:
  enum class State { preamble, after_boundary, head, data, end };
  static constexpr std::size_t kMaxHead = 8 * 1024;
  static constexpr std::size_t kMaxPreamble = 4 * 1024;

  std::string opening_;    // "--" boundary
  std::string separator_;  // CRLF "--" boundary
  std::string pending_;
  std::size_t skipped_preamble_ = 0;
  State state_ = State::preamble;
};

}  // namespace kelvox::backend
