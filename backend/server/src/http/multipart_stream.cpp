/*
 * Drives a small state machine over one growing buffer. Each feed appends the new bytes, then
 * steps through preamble, boundary tail, part head and part data. It stops when it needs more
 * input, reaches the closing boundary, meets bad framing or the sink asks to stop. Boundaries are
 * searched in the buffered text, so a boundary split across two feeds is still found on a later
 * call.
 */
#include "http/multipart_stream.hpp"

#include <algorithm>

namespace kelvox::backend {

MultipartStream::MultipartStream(std::string boundary) : opening_("--" + boundary), separator_("\r\n--" + boundary) {}

MultipartStream::Result MultipartStream::feed(std::string_view bytes, MultipartSink& sink) {
  if (state_ == State::end) return Result::done;  // the epilogue is ignored
  pending_.append(bytes);
  for (;;) {
    switch (state_) {
      case State::preamble: {
        const auto at = pending_.find(opening_);
        if (at == std::string::npos) {
          // Keep what could be the start of the opening boundary.
          const auto keep = std::min(pending_.size(), opening_.size() - 1);
          skipped_preamble_ += pending_.size() - keep;
          pending_.erase(0, pending_.size() - keep);
          // Only bytes actually discarded count toward kMaxPreamble, so the cap holds across many
          // small feeds.
          return skipped_preamble_ > kMaxPreamble ? Result::malformed : Result::more;
        }
        pending_.erase(0, at + opening_.size());
        state_ = State::after_boundary;
        break;
      }
      case State::after_boundary:
        if (pending_.size() < 2) return Result::more;
        // Two dashes right after a boundary mark the closing one; the rest of the buffer and all
        // later input are epilogue and dropped.
        if (pending_.compare(0, 2, "--") == 0) {
          state_ = State::end;
          pending_.clear();
          return Result::done;
        }
        if (pending_.compare(0, 2, "\r\n") != 0) return Result::malformed;
        pending_.erase(0, 2);
        state_ = State::head;
        break;
      case State::head: {
        const auto end = pending_.find("\r\n\r\n");
        if (end == std::string::npos) return pending_.size() > kMaxHead ? Result::malformed : Result::more;
        // A head that arrived whole but is longer than kMaxHead is still refused.
        if (end > kMaxHead) return Result::malformed;
        const PartHead head = parse_part_head(std::string_view(pending_).substr(0, end));
        pending_.erase(0, end + 4);
        state_ = State::data;
        if (!sink.part_begin(head)) return Result::stopped;
        break;
      }
      case State::data: {
        const auto at = pending_.find(separator_);
        if (at == std::string::npos) {
          // Everything but a possible partial separator at the end is data.
          if (pending_.size() >= separator_.size()) {
            // Example: with a 12-byte separator and 100 pending bytes, 89 go to the sink and 11
            // are kept, since a complete separator would already have been found above.
            const auto safe = pending_.size() - (separator_.size() - 1);
            const bool go_on = sink.part_data(std::string_view(pending_).substr(0, safe));
            pending_.erase(0, safe);
            if (!go_on) return Result::stopped;
          }
          return Result::more;
        }
        // Data before the separator is passed first; a part with no data gets only part_begin and
        // part_end.
        if (at > 0 && !sink.part_data(std::string_view(pending_).substr(0, at))) return Result::stopped;
        pending_.erase(0, at + separator_.size());
        state_ = State::after_boundary;
        if (!sink.part_end()) return Result::stopped;
        break;
      }
      case State::end: return Result::done;
    }
  }
}

}  // namespace kelvox::backend
