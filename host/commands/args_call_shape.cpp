#include "commands/args_call_shape.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kelvox::commands {
namespace {

using Json = nlohmann::json;

// The common call shapes, read by hand in one pass without building a parse
// tree: the bridge's envelope and a command's arguments — objects whose values
// are strings, scalars, byte arrays (a recording's megabytes) or, a few levels
// deep, such objects again. Keys, strings and scalars are short and go through
// the reference parser, so they mean exactly what they mean there; only the
// byte arrays are scanned here. Anything else answers nullopt and the general
// parser decides.
class CallShapeScanner {
 public:
  explicit CallShapeScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Json> document() {
    skip_space();
    auto out = object(0);
    if (!out) return std::nullopt;
    skip_space();
    if (p_ != end_) return std::nullopt;  // nothing may follow the object
    return out;
  }

 private:
  static constexpr int kMaxDepth = 4;

  std::optional<Json> object(int depth) {
    if (depth >= kMaxDepth || !eat('{')) return std::nullopt;
    Json out = Json::object();
    skip_space();
    if (!eat('}')) {
      for (;;) {
        skip_space();
        auto key = string_token();
        if (!key) return std::nullopt;
        Json key_text = Json::parse(*key, nullptr, /*allow_exceptions=*/false);
        if (!key_text.is_string()) return std::nullopt;
        skip_space();
        if (!eat(':')) return std::nullopt;
        skip_space();
        auto item = value(depth);
        if (!item) return std::nullopt;
        out[key_text.get_ref<const std::string&>()] = std::move(*item);
        skip_space();
        if (eat(',')) continue;
        if (eat('}')) break;
        return std::nullopt;
      }
    }
    return out;
  }

  std::optional<Json> value(int depth) {
    if (p_ == end_) return std::nullopt;
    if (*p_ == '[') return byte_array();
    if (*p_ == '{') return object(depth + 1);
    std::optional<std::string_view> token = *p_ == '"' ? string_token() : scalar_token();
    if (!token) return std::nullopt;
    Json parsed = Json::parse(*token, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || parsed.is_structured()) return std::nullopt;
    return parsed;
  }

  // A string's text with its quotes; escapes are left to the reference
  // parser. Raw control characters (a NUL would end the reference parser's
  // input early) leave the whole text to the general parser.
  std::optional<std::string_view> string_token() {
    if (p_ == end_ || *p_ != '"') return std::nullopt;
    const char* start = p_++;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_++);
      if (c == '"') return std::string_view(start, static_cast<size_t>(p_ - start));
      if (c < 0x20) return std::nullopt;
      if (c == '\\') {
        if (p_ == end_) return std::nullopt;
        ++p_;
      }
    }
    return std::nullopt;
  }

  // A number, true, false or null: the run of characters those are made of.
  std::optional<std::string_view> scalar_token() {
    const char* start = p_;
    auto scalar_char = [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+' ||
             c == '.';
    };
    while (p_ != end_ && scalar_char(*p_)) ++p_;
    if (p_ == start) return std::nullopt;
    return std::string_view(start, static_cast<size_t>(p_ - start));
  }

  // Integers 0..255 in plain notation, one compact binary value. An empty
  // array, other numbers or other elements answer nullopt.
  std::optional<Json> byte_array() {
    ++p_;  // '['
    // Every element but the last takes two characters or more, and "]" follows.
    // (plus a word of slack: a malformed word is read whole before it is refused).
    std::vector<std::uint8_t> bytes(static_cast<size_t>(end_ - p_) / 2 + 8);
    std::uint8_t* out = bytes.data();
    if (!read_compact_bytes(out)) return std::nullopt;
    for (;;) {
      skip_space();
      unsigned value = digit(0);
      if (value > 9) return std::nullopt;
      int length = 1;
      if (value != 0) {  // no leading zeros: "0" stands alone
        for (unsigned d; length < 3 && (d = digit(length)) <= 9; ++length) value = value * 10 + d;
      }
      p_ += length;
      if (value > 255 || digit(0) <= 9) return std::nullopt;  // beyond a byte: the general parser decides
      *out++ = static_cast<std::uint8_t>(value);
      skip_space();
      if (eat(',')) continue;
      if (eat(']')) break;
      return std::nullopt;  // fractions, exponents and anything else
    }
    bytes.resize(static_cast<size_t>(out - bytes.data()));
    return Json::binary(std::move(bytes));
  }

  // The bulk of a compact byte array ("12,0,255,...", as the page writes it),
  // eight characters at a time: the commas' positions come from the whole word
  // at once, so each element is read without a branch on its length. Stops at
  // the first word holding anything but digits and commas (the closing bracket,
  // spaces) and leaves p_ on the first element not yet read; false when an
  // element is not a byte in plain notation.
  bool read_compact_bytes(std::uint8_t*& out) {
    const char* element = p_;
    const char* word = p_;
    while (end_ - word >= 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, word, sizeof w);
      const std::uint64_t commas = zero_bytes(w ^ 0x2C2C2C2C2C2C2C2Cull);
      if ((non_digit_bytes(w) & ~commas) != 0) break;
      unsigned bad = 0;
      for (std::uint64_t m = commas; m != 0; m &= m - 1) {
        const char* comma = word + (std::countr_zero(m) >> 3);
        const auto length = static_cast<unsigned>(comma - element);  // 1..3 for a byte
        // The element's first four characters as digit values; an element
        // near the end of the text has fewer left (only `length` are used).
        std::uint32_t digits = 0;
        std::memcpy(&digits, element, std::min<size_t>(sizeof digits, static_cast<size_t>(end_ - element)));
        digits -= 0x30303030U;
        // Shift the element's digits to the top bytes, the last digit highest.
        const std::uint32_t aligned = (digits << (((4 - (length & 3)) * 8) & 31)) >> 8;
        const std::uint32_t value = (aligned & 0xFF) * 100 + ((aligned >> 8) & 0xFF) * 10 + (aligned >> 16);
        bad |= static_cast<unsigned>(length - 1 > 2) | static_cast<unsigned>(value > 255) |
               static_cast<unsigned>(length > 1 && (digits & 0xFF) == 0);
        *out++ = static_cast<std::uint8_t>(value);
        element = comma + 1;
      }
      if (bad != 0) return false;
      word += 8;
    }
    p_ = element;
    return true;
  }

  // 0x80 in every byte of x that is zero.
  static std::uint64_t zero_bytes(std::uint64_t x) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((x & kLow7) + kLow7) | x | kLow7);
  }
  // 0x80 in every byte of w that is not an ASCII digit.
  static std::uint64_t non_digit_bytes(std::uint64_t w) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const std::uint64_t below = ~((w | kHigh) - 0x3030303030303030ull) & kHigh;
    const std::uint64_t above = (((w & 0x7F7F7F7F7F7F7F7Full) + 0x4646464646464646ull) | w) & kHigh;
    return below | above;
  }

  // The digit at p_ + offset, or a value above 9 for anything else.
  unsigned digit(int offset) const {
    return p_ + offset < end_ ? static_cast<unsigned>(static_cast<unsigned char>(p_[offset])) - '0' : 10U;
  }
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void skip_space() {
    while (p_ != end_ && is_space(*p_)) ++p_;
  }
  bool eat(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::optional<nlohmann::json> scan_call_shape(std::string_view text) { return CallShapeScanner(text).document(); }

}  // namespace kelvox::commands
