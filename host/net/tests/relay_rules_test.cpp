// Rules of the relay that need no network: time-outs, methods, forwarded
// headers, URL schemes, answered response headers, final-head tracking.
#include <gtest/gtest.h>

#include "net/relay.hpp"
#include "net/response_head.hpp"

namespace kelvox::net {
namespace {

using namespace std::chrono_literals;

TEST(RelayRules, TimeoutIsThirtySecondsWhenAbsentAndAsGivenOtherwise) {
  // The timeout is given in whole seconds and returned as milliseconds, for example 60 gives
  // 60000ms.
  EXPECT_EQ(relay::timeout_for(std::nullopt), 30s);
  EXPECT_EQ(relay::timeout_for(60), 60s);
  EXPECT_EQ(relay::timeout_for(1), 1s);
  // Zero leaves no time at all; libcurl's own 0 would mean "wait forever".
  EXPECT_EQ(relay::timeout_for(0), 1ms);
  // Huge values are capped instead of overflowing the millisecond count.
  EXPECT_GT(relay::timeout_for(UINT64_MAX).count(), 0);
}

TEST(RelayRules, OnlyTheFiveMethodsAreRelayedAfterUpperCasing) {
  for (const char* method : {"get", "Get", "POST", "put", "pAtCh", "delete"}) {
    // is_relayed_method expects its input already upper-cased, so "pAtCh" passes only after
    // ascii_upper.
    EXPECT_TRUE(relay::is_relayed_method(relay::ascii_upper(method))) << method;
  }
  // HEAD and OPTIONS are refused too. "GET " with a trailing space, and "gét", which upper-cases
  // to "GéT", match no name exactly.
  for (const char* method : {"HEAD", "options", "TRACE", "CONNECT", "", "GET ", "gét"}) {
    EXPECT_FALSE(relay::is_relayed_method(relay::ascii_upper(method))) << method;
  }
  EXPECT_EQ(relay::ascii_upper("gét"), "GéT");  // only ASCII letters change
}

TEST(RelayRules, HostLengthAndConnectionAreNeverForwardedInAnyCase) {
  // Names are matched whole and without regard to case. Names that only contain them, such as
  // "X-Host" and "Hosts", are forwarded, as is Keep-Alive.
  for (const char* name : {"host", "Host", "HOST", "content-length", "Content-Length", "CONTENT-LENGTH", "connection",
                           "Connection", "cOnNeCtIoN"}) {
    EXPECT_FALSE(relay::is_forwarded_header(name)) << name;
  }
  for (const char* name : {"Content-Type", "Authorization", "X-Host", "Hosts", "Keep-Alive"}) {
    EXPECT_TRUE(relay::is_forwarded_header(name)) << name;
  }
}

TEST(RelayRules, OnlyHttpAndHttpsUrlsAreRelayed) {
  // The scheme is compared without regard to case.
  for (const char* url : {"http://127.0.0.1/", "https://example.com/a?b=c", "HTTP://x/", "HtTpS://x/"}) {
    EXPECT_FALSE(relay::refuse_url(url).has_value()) << url;
  }
  struct Case {
    const char* url;
    const char* cause;
  };
  // A refused scheme is named in lower case, so "FILE" gives "refused scheme: file". Text without
  // a scheme, including "//example.com/", a bare path and an empty string, gets the "only
  // absolute" cause.
  for (const Case& c :
       {Case{"file:///etc/passwd", "refused scheme: file"}, Case{"FILE:///etc/passwd", "refused scheme: file"},
        Case{"ftp://example.com/", "refused scheme: ftp"}, Case{"gopher://x/", "refused scheme: gopher"},
        Case{"dict://127.0.0.1:11211/", "refused scheme: dict"},
        Case{"example.com/path", "only absolute http and https URLs"},
        Case{"//example.com/", "only absolute http and https URLs"}, Case{"", "only absolute"},
        Case{"/etc/passwd", "only absolute"}}) {
    const auto cause = relay::refuse_url(c.url);
    ASSERT_TRUE(cause.has_value()) << c.url;
    // Only a substring of the cause is checked, so the full wording may carry more detail.
    EXPECT_NE(cause->find(c.cause), std::string::npos) << c.url << " -> " << *cause;
  }
}

TEST(RelayRules, LoggedUrlsLoseTheirQueryAndCannotBreakTheLine) {
  struct Case {
    const char* url;
    const char* logged;
  };
  // Everything from the first '?' or '#' is cut, so "#frag?x" goes too. Control bytes, DEL and the
  // backslash are then written as \xHH, so an entry stays on one line. Because the backslash
  // itself is escaped, an escape can be told apart from the same text typed into the URL. Bytes of
  // 0x80 and above are kept unchanged.
  for (const Case& c : {
           Case{"http://h/a", "http://h/a"}, Case{"http://h/a?token=secret&b=1", "http://h/a"},
           Case{"http://h/a#frag?x", "http://h/a"},
           Case{"http://h/a\r\n[ERROR] [auth] forged", "http://h/a\\x0D\\x0A[ERROR] [auth] forged"},
           Case{"http://h/\x1B[31m\x7F\\", "http://h/\\x1B[31m\\x7F\\x5C"},
           Case{"http://h/\xE4\xB8\xAD", "http://h/\xE4\xB8\xAD"},  // UTF-8 stays readable
       }) {
    EXPECT_EQ(relay::loggable_url(c.url), c.logged) << c.url;
  }
  // loggable_text escapes the same bytes but cuts nothing, so "?y" stays.
  EXPECT_EQ(relay::loggable_text("GET\n[ERROR] x?y"), "GET\\x0A[ERROR] x?y");
}

TEST(RelayRules, HeadersThatWouldBreakTheRequestHeadAreRefused) {
  // Spaces, tabs, empty values and non-ASCII bytes are accepted in values.
  EXPECT_FALSE(relay::refuse_header("X-Token", "abc def\tghi").has_value());
  EXPECT_FALSE(relay::refuse_header("X-Empty", "").has_value());
  EXPECT_FALSE(relay::refuse_header("X-Utf8", "中文").has_value());
  // CR, LF, NUL and DEL in a value are refused. So are an empty name and names containing a space,
  // a colon or CR LF.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{{"X-Inject", "a\r\nX-Evil: 1"},
                                                                                    {"X-Lf", "a\nb"},
                                                                                    {"X-Nul", std::string("a\0b", 3)},
                                                                                    {"X-Del", "a\x7f"},
                                                                                    {"", "v"},
                                                                                    {"Bad Name", "v"},
                                                                                    {"Bad:Name", "v"},
                                                                                    {"X\r\nEvil", "v"}}) {
    EXPECT_TRUE(relay::refuse_header(name, value).has_value()) << name;
  }
}

TEST(RelayRules, AnsweredHeadersAreLowerCaseSortedLastWinsAndVisibleAsciiOnly) {
  // "X-B" and "x-b" collide after lower-casing, and the later "second" wins. A value with a
  // control byte other than tab, or with any non-ASCII byte, is emptied but kept. A name with a
  // space is dropped with its value.
  const auto headers = relay::answer_headers({{"X-B", "first"},
                                              {"Content-Type", "text/plain"},
                                              {"x-b", "second"},
                                              {"X-Name", "张三"},
                                              {"X-Tab", "a\tb"},
                                              {"X-Ctl", std::string("a\x01") + "b"},
                                              {"Bad Name", "dropped"},
                                              {"A-First", ""}});
  const std::map<std::string, std::string> expected{{"a-first", ""},   {"content-type", "text/plain"},
                                                    {"x-b", "second"}, {"x-ctl", ""},
                                                    {"x-name", ""},    {"x-tab", "a\tb"}};
  EXPECT_EQ(headers, expected);
}

// Converts a brace list into the vector of string_view that Case.lines holds.
std::vector<std::string_view> lines(std::initializer_list<std::string_view> l) { return l; }

TEST(RelayRules, TrackerKeepsTheHeadThatEndsTheExchange) {
  struct Case {
    const char* what;
    std::vector<std::string_view> lines;
    bool final_head;
    long status;
    size_t field_count;
  };
  // A 1xx head is skipped, and a 3xx head with a Location counts as a redirect to be followed, so
  // only a later head can be final. A 3xx without a Location, and a 304 even with one, is final. A
  // head is final only once its blank line has arrived. Status and fields follow the latest head
  // even when it is not final, and each new head starts with no fields.
  const std::vector<Case> cases{
      {"plain 200", lines({"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "\r\n"}), true, 200, 1},
      {"interim 100 first",
       lines({"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "B: 2\r\n", "\r\n"}), true, 201, 1},
      {"redirect followed",
       lines({"HTTP/1.1 302 Found\r\n", "Location: /x\r\n", "\r\n", "HTTP/1.1 404 Not Found\r\n", "\r\n"}), true, 404,
       0},
      {"redirect head only", lines({"HTTP/1.1 301 Moved\r\n", "Location: /x\r\n", "\r\n"}), false, 301, 1},
      {"3xx without location is final", lines({"HTTP/1.1 300 Multiple\r\n", "\r\n"}), true, 300, 0},
      {"304 is final", lines({"HTTP/1.1 304 Not Modified\r\n", "Location: /x\r\n", "\r\n"}), true, 304, 1},
      {"head still arriving", lines({"HTTP/1.1 200 OK\r\n", "A: 1\r\n"}), false, 200, 1},
      {"nothing", lines({}), false, 0, 0},
  };
  for (const Case& c : cases) {
    ResponseHeadTracker tracker;
    for (auto line : c.lines) tracker.on_line(line);
    EXPECT_EQ(tracker.final_head_received(), c.final_head) << c.what;
    EXPECT_EQ(tracker.status(), c.status) << c.what;
    EXPECT_EQ(tracker.headers().size(), c.field_count) << c.what;
  }
}

TEST(RelayRules, TrackerTrimsValuesAndJoinsFoldedLines) {
  ResponseHeadTracker tracker;
  // Values are trimmed of spaces and tabs at both ends. A line starting with whitespace continues
  // the previous value, joined with one space. Only the first colon splits the name from the
  // value.
  for (auto line : lines({"HTTP/1.1 200 OK\r\n", "X-A:   spaced value \t\r\n", "X-Folded: one\r\n", "  two\r\n",
                          "Colon: a:b\r\n", "\r\n"})) {
    tracker.on_line(line);
  }
  ASSERT_EQ(tracker.headers().size(), 3u);
  EXPECT_EQ(tracker.headers()[0].value, "spaced value");
  EXPECT_EQ(tracker.headers()[1].value, "one two");
  EXPECT_EQ(tracker.headers()[2].value, "a:b");
}

}  // namespace
}  // namespace kelvox::net
