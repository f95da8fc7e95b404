/*
 * Answers the page's updater operations by calling the given Updater and shaping its results as
 * ordered JSON. It logs check failures, found offers and install outcomes. A null updater answers
 * every operation with the not-available text.
 */
#include "bridge/updater_facility.hpp"

#include "log/log_writer.hpp"
#include "update/updater.hpp"

namespace kelvox::bridge {
namespace {
using OJson = nlohmann::ordered_json;
constexpr std::string_view kModule = "update";
}  // namespace

commands::Answer call_updater(std::string_view name, update::Updater* updater) {
  if (updater == nullptr) return fail(std::string(name) + " is not available in this host");
  // A failed check is logged and its text returned; a successful check with no offer answers null.
  if (name == "updater:check") {
    auto offer = updater->check();
    if (!offer) {
      log::warn(kModule, "检查更新失败: " + offer.error());
      return fail(offer.error());
    }
    if (!offer.value()) return OJson(nullptr);
    const auto& o = *offer.value();
    log::info(kModule, "发现更新 version=" + o.version + " url=" + o.url);
    OJson answer;
    answer["version"] = o.version;
    // currentVersion comes from the updater's configuration, not from the offer.
    answer["currentVersion"] = updater->config().running_version;
    answer["notes"] = o.notes;
    answer["date"] = o.pub_date;
    return answer;
  }
  if (name == "updater:download") {
    auto started = updater->start_download();
    if (!started) return fail(started.error());
    return OJson(nullptr);
  }
  if (name == "updater:progress") {
    const auto p = updater->progress();
    OJson answer;
    answer["state"] = update::state_name(p.state);
    // contentLength is null when the progress carries no length; received is reported in either
    // case.
    answer["contentLength"] = p.content_length ? OJson(*p.content_length) : OJson(nullptr);
    answer["received"] = p.received;
    answer["error"] = p.error;
    return answer;
  }
  if (name == "updater:install") {
    auto installed = updater->install();
    if (!installed) {
      log::error(kModule, "安装更新失败: " + installed.error());
      return fail(installed.error());
    }
    log::info(kModule, "更新已安装");
    return OJson(nullptr);
  }
  // An unmatched name gets the same text that not_permitted_text builds.
  return fail(std::string(name) + " not allowed: the permission set does not include it");
}

}  // namespace kelvox::bridge
