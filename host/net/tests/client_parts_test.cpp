// Pieces the HTTP clients share that need no network: where a redirect's
// Location points, and the multipart form body.
#include <gtest/gtest.h>

#include "net/location.hpp"
#include "net/multipart_form.hpp"

namespace kelvox::net {
namespace {

TEST(RedirectLocation, ResolvesEveryReferenceFormAgainstTheRequest) {
  struct Case {
    const char* base;
    const char* location;
    const char* expected;
  };
  // Relative references resolve against the base's directory and dot segments are removed; ".."
  // cannot climb above the root. An empty or fragment-only Location gives the base without its
  // fragment. An absolute target keeps its scheme even when it is ftp, since refusing it is left
  // to refuse_redirect.
  const Case cases[] = {
      {"http://a.test/b/c/d?q", "http://other.test:81/x", "http://other.test:81/x"},
      {"http://a.test/b/c/d?q", "HTTPS://Other.test/x?y#frag", "HTTPS://Other.test/x?y"},
      {"https://a.test/b/c/d?q", "//cdn.test/p", "https://cdn.test/p"},
      {"http://a.test:8080/b/c/d?q", "/abs/path?x=1", "http://a.test:8080/abs/path?x=1"},
      {"http://a.test/b/c/d?q", "g", "http://a.test/b/c/g"},
      {"http://a.test/b/c/d?q", "./g/", "http://a.test/b/c/g/"},
      {"http://a.test/b/c/d?q", "../g", "http://a.test/b/g"},
      {"http://a.test/b/c/d?q", "../../../../g", "http://a.test/g"},
      {"http://a.test/b/c/d?q", "?y", "http://a.test/b/c/d?y"},
      {"http://a.test/b/c/d?q#f", "", "http://a.test/b/c/d?q"},
      {"http://a.test/b/c/d?q", "#only", "http://a.test/b/c/d?q"},
      {"http://a.test", "next", "http://a.test/next"},
      {"http://a.test/x", "/a/./b/../c", "http://a.test/a/c"},
      {"http://a.test/x", "ftp://files.test/f", "ftp://files.test/f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_location(c.base, c.location), c.expected) << c.base << " + " << c.location;
  }
}

TEST(MultipartForm, PartsInOrderWithEscapedNamesAndABoundaryFoundInNoPart) {
  // The file part's name holds a quote, CR and LF. Its data is ten bytes including a NUL, 0xFF and
  // "--", and the explicit length keeps the NUL.
  const std::vector<FormPart> parts = {
      {"token", std::nullopt, "ak:sign:policy"},
      {"key", std::nullopt, "exam/a.wav"},
      {"file", std::string("we\"ird\r\n.wav"), std::string("RIFF\0\xff\r\n--", 10)},
  };
  const std::string boundary = form::make_boundary(parts);
  for (const FormPart& part : parts) EXPECT_EQ(part.data.find(boundary), std::string::npos);
  EXPECT_EQ(form::content_type(boundary), "multipart/form-data; boundary=" + boundary);
  // Each part is "--" plus the boundary and CRLF, its disposition, an empty line, the data and
  // CRLF. No part carries a Content-Type line, and the body closes with the boundary followed by
  // "--" and CRLF.
  const std::string expected =
      "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"token\"\r\n\r\nak:sign:policy\r\n" + "--" +
      boundary + "\r\n" + "Content-Disposition: form-data; name=\"key\"\r\n\r\nexam/a.wav\r\n" + "--" + boundary +
      "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"we%22ird%0D%0A.wav\"\r\n\r\n" +
      std::string("RIFF\0\xff\r\n--", 10) + "\r\n" + "--" + boundary + "--\r\n";
  EXPECT_EQ(form::body(parts, boundary), expected);
}

TEST(MultipartForm, BoundariesDifferBetweenForms) {
  const std::vector<FormPart> parts = {{"a", std::nullopt, "x"}};
  // Identical parts must still yield different boundaries, so a boundary is not derived from the
  // parts alone.
  EXPECT_NE(form::make_boundary(parts), form::make_boundary(parts));
}

}  // namespace
}  // namespace kelvox::net
