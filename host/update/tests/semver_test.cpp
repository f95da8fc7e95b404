/*
 * Tests parse_semver and compare against semantic-version precedence, using a table of pairs with
 * the expected sign and a list of strings that must not parse.
 */
#include <gtest/gtest.h>

#include "update/semver.hpp"

namespace kelvox::update {
namespace {

struct Order {
  const char* a;
  const char* b;
  int expected;  // sign of a <=> b
};

class SemverOrder : public ::testing::TestWithParam<Order> {};

TEST_P(SemverOrder, ComparesByPrecedence) {
  const auto a = parse_semver(GetParam().a);
  const auto b = parse_semver(GetParam().b);
  ASSERT_TRUE(a && b);
  const auto c = compare(*a, *b);
  // compare may return any magnitude, so only its sign is reduced to -1, 0 or 1 and checked.
  EXPECT_EQ(c < 0 ? -1 : c > 0 ? 1 : 0, GetParam().expected) << GetParam().a << " vs " << GetParam().b;
}

// A leading v and build metadata after + are ignored. A pre-release sorts below its release, and
// numeric identifiers compare as numbers, so rc.2 < rc.10. An alphanumeric identifier ranks above
// a numeric one (alpha > 1), and with an equal shared part the longer identifier list wins.
INSTANTIATE_TEST_SUITE_P(Table, SemverOrder,
                         ::testing::Values(Order{"2.8.0", "2.7.1", 1}, Order{"2.7.1", "2.7.1", 0},
                                           Order{"2.10.0", "2.9.9", 1},  // numbers, not text
                                           Order{"v2.8.0", "2.8.0", 0}, Order{"2.8.0-rc.1", "2.8.0", -1},
                                           Order{"2.8.0-rc.2", "2.8.0-rc.10", -1}, Order{"2.8.0-alpha", "2.8.0-1", 1},
                                           Order{"2.8.0-rc.1", "2.8.0-rc.1.1", -1},
                                           Order{"2.8.0+build.5", "2.8.0", 0}));

TEST(Semver, RefusesMalformedVersions) {
  // Refused forms include missing parts, a non-numeric part, a leading zero (2.08.0), an empty
  // pre-release or build part, an empty identifier, a trailing space and a leading minus.
  for (const char* bad : {"", "2", "2.8", "2.8.x", "2.08.0", "2.8.0-", "2.8.0-rc..1", "2.8.0+", "2.8.0 ", "-1.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace kelvox::update
