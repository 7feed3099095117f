/*
 * Gathers the constants of the build into the one context value that the platform layer takes.
 * build_app_context calls the builders above it and gives the page policy and the plugin settings
 * the same catalogue origin. Builders that need an origin or a list of sites take them as
 * arguments, so they also work for values other than this build's. No state is kept between calls.
 */
#include "config/app_context.hpp"

#include <cstdlib>

#include "config/assets.hpp"
#include "config/build_settings.hpp"
#include "platform/single_instance.hpp"

namespace quib::config {

std::string_view site_origin() { return build::site_origin; }
std::string_view default_device_base() { return build::device_base; }
// A setting of its own: the endpoint in plugin_settings is derived from the catalogue origin
// instead, so the two can differ.
std::string_view update_feed() { return build::update_feed; }

platform::AppIdentity app_identity() {
    return platform::AppIdentity{
        .product_name = "Kemro App Quib",
        .version = std::string(build::version),
        .identifier = std::string(platform::kApplicationId),
        .authors = "Ostrevan Computing",
        .description = "The Kemro App Quib launcher",
        .package_name = "kemroapp-quib-launcher",
    };
}

std::string content_security_policy(std::string_view catalogue_origin) {
    // connect-src names no source at all: the page bridge talks to the launcher through WebKit's
    // script message handlers, which are no network request, so a page needs no connection and
    // gets none.
    std::string policy;
    // default-src is what the browser falls back on for kinds of content not named below, such as
    // media.
    policy += "default-src 'self'; ";
    policy += "img-src 'self' data: ";
    policy += catalogue_origin;
    policy += "; style-src 'self' 'unsafe-inline'";
    policy += "; font-src 'self'";
    policy += "; script-src 'self'";
    policy += "; connect-src 'none'";
    policy += "; frame-src 'none'";
    policy += "; object-src 'none'";
    return policy;
}

std::string update_feed_url(std::string_view catalogue_origin) {
    return std::string(catalogue_origin) + "/launcher/latest.json";
}

std::optional<std::filesystem::path> update_test_ca_file() {
    // Decided at compile time: a release build returns here and never looks at the environment.
    if constexpr (!build::test_build) {
        return std::nullopt;
    } else {
        // getenv needs a terminated string, which a string_view does not promise, hence the copy.
        const char* file = std::getenv(std::string(update_test_ca_variable).c_str());
        // A variable set to nothing counts as not set.
        if (!file || *file == '\0') return std::nullopt;
        return std::filesystem::path(file);
    }
}

nlohmann::json plugin_settings(std::string_view catalogue_origin, std::string_view update_pubkey) {
    // nlohmann turns a brace list of pairs that each begin with a string into an object.
    // json::array marks where a list is meant, so `schemes` comes out as ["kemroquib"] and not as
    // a bare string.
    return nlohmann::json{
        {"deep-link", {{"desktop", {{"schemes", nlohmann::json::array({deep_link_scheme})}}}}},
        {"updater",
         {{"endpoints", nlohmann::json::array({update_feed_url(catalogue_origin)})},
          {"pubkey", update_pubkey},
          {"windows", {{"installMode", "passive"}}}}},
    };
}

std::array<std::string, 8> about_links(const AboutSites& sites, std::string_view catalogue_origin) {
    const std::string repository(sites.source_repository);
    // With fewer than eight entries this would still compile and end in empty strings, so the size
    // in the return type must change along with the list.
    return {
        std::string(sites.maker),
        std::string(sites.author_profile),
        std::string(sites.author_site),
        std::string(sites.device_maker),
        std::string(catalogue_origin),
        std::string(sites.other_product),
        repository,
        repository + "/blob/main/LICENSE",
    };
}

std::array<std::string, 8> about_links() {
    // The fields are all string_views, so naming them keeps two addresses from being swapped
    // unnoticed.
    return about_links(
        AboutSites{
            .maker = build::maker_site,
            .author_profile = build::author_profile,
            .author_site = build::author_site,
            .device_maker = build::device_maker_site,
            .other_product = build::other_product_site,
            .source_repository = build::source_repository,
        },
        build::site_origin);
}

std::vector<std::string> bundle_icons() {
    return {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
            "icons/icon.ico"};
}

platform::AppContext build_app_context(std::string_view bridge_script) {
    // The script is copied, so the caller's text need not outlive the call.
    return platform::AppContext{
        .identity = app_identity(),
        .content_security_policy = content_security_policy(site_origin()),
        .bridge_script = std::string(bridge_script),
        .plugin_settings = plugin_settings(site_origin(), update_public_key()),
        .bundle_icons = bundle_icons(),
        .default_window_icon = default_window_icon(),
        .own_page_background = page_background,
        .assets = asset_table(),
    };
}

}  // namespace quib::config
