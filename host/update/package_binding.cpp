/*
 * Turns a verified trusted comment into a PackageBinding and checks it against the offer.
 * parse_trusted_comment splits the comment with words_of and reads optional counts with decimal;
 * refuse_binding compares the signed version and target with the offered ones.
 */
#include "update/package_binding.hpp"

#include <charconv>
#include <vector>

#include "update/update_texts.hpp"

namespace kelvox::update {
namespace {

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    // Runs of spaces separate words and leading or trailing spaces give no empty word; tabs are
    // not separators.
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const size_t end = text.find(' ');
    out.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  return out;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  // Nineteen digits always fit in 64 bits; longer or empty text, a sign, or any trailing character
  // is refused.
  if (text.empty() || text.size() > 19) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<PackageBinding> parse_trusted_comment(std::string_view comment) {
  const auto words = words_of(comment);
  auto refuse = [&] { return fail(std::string(text::kUnboundPackage) + std::string(comment)); };
  if (words.size() < 3 || words[0] != "kelvox") return refuse();
  // "kelvox 2.8.0 linux-x86_64 size=1024" gives version "2.8.0", target "linux-x86_64" and
  // unpacked_bytes 1024.
  PackageBinding out{std::string(words[1]), std::string(words[2]), std::nullopt, std::nullopt};
  for (size_t i = 3; i < words.size(); ++i) {
    const size_t eq = words[i].find('=');
    if (eq == std::string_view::npos) return refuse();
    const std::string_view name = words[i].substr(0, eq);
    const auto value = decimal(words[i].substr(eq + 1));
    std::optional<std::uint64_t>* slot = name == "size"    ? &out.unpacked_bytes
                                         : name == "files" ? &out.members
                                                           : nullptr;
    // An unknown name, a non-decimal value or a name given twice refuses the whole comment.
    if (slot == nullptr || !value || slot->has_value()) return refuse();
    *slot = value;
  }
  return out;
}

std::optional<std::string> refuse_binding(const PackageBinding& binding, std::string_view offered_version,
                                          std::string_view target, std::string_view kind) {
  if (binding.version != offered_version) return text::signed_for_other_version(binding.version, offered_version);
  // For target "linux-x86_64" with kind "tar", a binding signed for "linux-x86_64" or
  // "linux-x86_64-tar" passes.
  const bool this_target = binding.target == target || binding.target == std::string(target) + "-" + std::string(kind);
  if (!this_target) return text::signed_for_other_target(binding.target, target);
  return std::nullopt;
}

}  // namespace kelvox::update
