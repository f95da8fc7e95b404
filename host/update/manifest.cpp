/*
 * Reads the update endpoint's JSON manifest into an UpdateOffer for one platform, and names this
 * build's target and installer kind. parse_manifest checks the version with parse_semver and an
 * optional pub_date with is_rfc3339. It then takes url and signature through package_of, either
 * from the platforms entry for the target or from the document's top level. is_rfc3339 runs digits
 * over each field before num reads its value.
 */
#include "update/manifest.hpp"

#include <nlohmann/json.hpp>

#include "update/update_texts.hpp"

namespace kelvox::update {
namespace {

using Json = nlohmann::json;

// Checks the bounds first, so a caller may probe past the end of a short text and simply get
// false.
bool digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}
// Reads the digits without checking them, so callers run digits over the same span first; at most
// four digits are read, so the int cannot overflow.
int num(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// url and signature of one package entry (texts present and non-empty).
Result<UpdateOffer> package_of(const Json& entry) {
  UpdateOffer offer;
  const auto url = entry.find("url");
  // A missing, non-string or empty url fails before signature is looked at, so an entry lacking
  // both reports only the url.
  if (url == entry.end() || !url->is_string() || url->get<std::string>().empty())
    return fail(std::string(text::kUrlMissing));
  const auto sig = entry.find("signature");
  if (sig == entry.end() || !sig->is_string() || sig->get<std::string>().empty())
    return fail(std::string(text::kSignatureMissing));
  offer.url = url->get<std::string>();
  offer.signature = sig->get<std::string>();
  return offer;
}

}  // namespace

std::string current_target() {
#if defined(_WIN32)
  std::string os = "windows";
#elif defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return os + "-x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return os + "-aarch64";
#else
  // Any architecture other than the two tested above gets the "-i686" suffix.
  return os + "-i686";
#endif
}

std::string_view current_installer_kind() {
#if defined(_WIN32)
  return "msi";
#else
  return "tar";
#endif
}

bool is_rfc3339(std::string_view s) {
  // The length check of 20 covers the shortest form (date, 'T', time and a single 'Z'), so every
  // index up to 19 read below lies inside the text.
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2))
    return false;
  if (s[10] != 'T' && s[10] != 't') return false;
  if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) return false;
  const int year = num(s, 0, 4), month = num(s, 5, 2), day = num(s, 8, 2);
  // February is allowed 29 days here; the next check refuses the 29th outside leap years, such as
  // a year divisible by 100 but not by 400.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  if (month == 2 && day == 29 && !((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return false;
  if (num(s, 11, 2) > 23 || num(s, 14, 2) > 59 || num(s, 17, 2) > 60) return false;
  size_t i = 19;
  if (s[i] == '.') {
    const size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  // After the seconds and any fraction, exactly one 'Z', 'z' or "+HH:MM"/"-HH:MM" offset must end
  // the text; anything else, including nothing, is refused.
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
  if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    return i + 6 == s.size() && digits(s, i + 1, 2) && s[i + 3] == ':' && digits(s, i + 4, 2) &&
           num(s, i + 1, 2) <= 23 && num(s, i + 4, 2) <= 59;
  return false;
}

Result<UpdateOffer> parse_manifest(std::string_view json_text, std::string_view target, std::string_view kind) {
  // Parsing without exceptions yields a discarded value on malformed JSON; the error then quotes
  // at most the first 200 characters.
  const Json doc = Json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return fail(std::string(text::kNotJson) + std::string(json_text.substr(0, 200)));

  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return fail(std::string(text::kVersionMissing));
  auto semver = parse_semver(version->get<std::string>());
  if (!semver) return fail(std::string(text::kInvalidVersion) + version->get<std::string>());

  std::string pub_date;
  if (auto d = doc.find("pub_date"); d != doc.end() && !d->is_null()) {
    if (!d->is_string() || !is_rfc3339(d->get<std::string>()))
      return fail(std::string(text::kInvalidPubDate) + d->dump());
    pub_date = d->get<std::string>();
  }

  // Starts as the missing-target failure, which remains when platforms has neither
  // "<target>-<kind>" nor "<target>" as an object.
  Result<UpdateOffer> picked = fail(text::missing_target(target));
  if (auto platforms = doc.find("platforms"); platforms != doc.end() && platforms->is_object()) {
    const std::string with_kind = std::string(target) + "-" + std::string(kind);
    if (auto e = platforms->find(with_kind); e != platforms->end() && e->is_object()) {
      picked = package_of(*e);
    } else if (auto p = platforms->find(std::string(target)); p != platforms->end() && p->is_object()) {
      picked = package_of(*p);
    }
  } else {
    // A platforms value that is absent or not an object sends the lookup to the top-level url and
    // signature.
    picked = package_of(doc);
  }
  if (!picked) return picked;

  UpdateOffer offer = std::move(picked).value();
  offer.version = version->get<std::string>();
  offer.semver = *semver;
  offer.pub_date = pub_date;
  if (auto n = doc.find("notes"); n != doc.end() && n->is_string()) offer.notes = n->get<std::string>();
  return offer;
}

}  // namespace kelvox::update
