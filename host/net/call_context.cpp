/*
 * Builds the page's Reach from the deployment's addresses and checks a URL against its origin
 * lists. Reach::page reduces each address to its origin through add_origin and fills the relay and
 * upload lists. refuse_relay and refuse_upload_endpoint both go through refuse, which lets
 * everything through when the list is absent, as in Reach::anywhere.
 */
#include "net/call_context.hpp"

#include <algorithm>

#include <kelvox/deploy_config.hpp>

#include "core/app_paths.hpp"
#include "core/url_origin.hpp"

namespace kelvox::net {
namespace {

void add_origin(std::vector<std::string>& list, std::string_view address) {
  auto origin = url_origin(address);
  // An address url_origin cannot parse is skipped without error. A repeated origin is kept once,
  // at its first place.
  if (origin && std::find(list.begin(), list.end(), *origin) == list.end()) list.push_back(std::move(*origin));
}

std::optional<std::string> refuse(const std::optional<std::vector<std::string>>& allowed, std::string_view url,
                                  std::string_view what) {
  if (!allowed) return std::nullopt;
  const auto origin = url_origin(url);
  if (origin && std::find(allowed->begin(), allowed->end(), *origin) != allowed->end()) return std::nullopt;
  // A URL with no parsable origin is refused whenever a list exists, and the message then shows
  // the raw URL.
  return std::string(what) + " is not one of the application's servers: " + origin.value_or(std::string(url));
}

}  // namespace

Reach Reach::page(const std::vector<std::string>& extra_origins) {
  namespace d = kelvox::deploy;
  std::vector<std::string> relay;
  for (std::string_view address : {d::siteOrigin, d::mediaOrigin, d::storageOrigin, d::evalDomain, d::updateEndpoint})
    add_origin(relay, address);
  std::vector<std::string> upload;
  add_origin(upload, d::uploadHost);
  // Each extra origin joins both lists, deduplicated against the deployment's own.
  for (const std::string& extra : extra_origins) {
    add_origin(relay, extra);
    add_origin(upload, extra);
  }
  return Reach{std::move(relay), std::move(upload), app_data_dir()};
}

std::optional<std::string> Reach::refuse_relay(std::string_view url) const {
  return refuse(relay_origins, url, "the address");
}

std::optional<std::string> Reach::refuse_upload_endpoint(std::string_view endpoint) const {
  return refuse(upload_origins, endpoint, "the upload host");
}

}  // namespace kelvox::net
