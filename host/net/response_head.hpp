#pragma once
// The response head as the relay and the upload see it, whichever HTTP client
// delivered it: fields with their raw values, and the tracking of the head that
// ends an exchange (interim 1xx answers and followed redirects come before it).
#include <string>
#include <string_view>
#include <vector>

namespace kelvox::net {

inline constexpr long kMaxRedirects = 10;

struct ResponseHeader {
  std::string name;   // as the server wrote it
  std::string value;  // raw bytes, surrounding blanks trimmed
};

// Header field names compare without regard to ASCII case.
bool ascii_iequals(std::string_view a, std::string_view b);

// Feeds header lines as the client delivers them (status lines, fields and the
// blank line ending each head) and remembers the last head that ends the
// exchange; exposed for tests.
class ResponseHeadTracker {
 public:
  void on_line(std::string_view line);
  [[nodiscard]] bool final_head_received() const { return final_; }
  [[nodiscard]] long status() const { return status_; }
  [[nodiscard]] const std::vector<ResponseHeader>& headers() const { return headers_; }

 private:
  bool final_ = false;
  bool has_location_ = false;
  long status_ = 0;
  int redirects_ = 0;
  std::vector<ResponseHeader> headers_;
};

}  // namespace kelvox::net
