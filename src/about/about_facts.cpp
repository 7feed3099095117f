/*
 * Collects the facts into an AboutInfo and turns that into JSON whose members keep the order of
 * assignment.
 */
#include "about/about_facts.hpp"

#include "about/changelog.hpp"
#include "about/release_date.hpp"
#include "config/app_context.hpp"

namespace quib::about {

AboutInfo about_facts() {
    AboutInfo info;
    info.version = config::app_identity().version;
    // Looks up the version set just above, so that line must come first.
    info.released = changelog_release_date(embedded_changelog(), info.version);
    info.license = "MIT";
    info.links = config::about_links();
    return info;
}

nlohmann::ordered_json about_info_json(const AboutInfo& info) {
    nlohmann::ordered_json json;
    json["version"] = info.version;
    // The key is written either way, so a reader finds null and not a missing member.
    json["released"] = info.released ? nlohmann::ordered_json(*info.released) : nlohmann::ordered_json(nullptr);
    json["license"] = info.license;
    json["links"] = nlohmann::ordered_json::array();
    for (const auto& link : info.links) json["links"].push_back(link);
    return json;
}

}  // namespace quib::about
