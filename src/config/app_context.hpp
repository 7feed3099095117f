#pragma once
// The launcher's fixed description, handed to the platform layer once at start: who the program is,
// what its pages may load and reach, the deep-link and updater settings, the icons and the asset
// table. Everything is constant data of the build; no user setting and no run-time switch changes it.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/context.hpp"

namespace quib::config {

// The built-in catalogue site origin: scheme and host (and port) without a trailing slash. https in
// release builds; test and demo builds may point it at a loopback http address.
std::string_view site_origin();

// The Kemro's built-in local API address: plain http on the device's fixed local host name, ending
// in "/v1". The device probe asks it when it is given no address.
std::string_view default_device_base();

// The deep-link scheme the desktop hands to the launcher ("kemroquib").
inline constexpr std::string_view deep_link_scheme = "kemroquib";

platform::AppIdentity app_identity();

// The page policy for a catalogue origin, without the script hash sources (the platform's scheme
// handler adds those to script-src when it serves a page).
std::string content_security_policy(std::string_view catalogue_origin);

// The update feed: the catalogue origin followed by "/launcher/latest.json".
std::string update_feed_url(std::string_view catalogue_origin);

// This build's own update feed (CMake setting QUIB_UPDATE_FEED): by default update_feed_url of the
// catalogue origin; test and demo builds name the stand-in site's https feed.
std::string_view update_feed();

// The environment variable through which tests name the CA certificates the update requests trust.
inline constexpr std::string_view update_test_ca_variable = "QUIB_TEST_UPDATE_CA";

// The CA certificates that update requests trust in place of the system's store: in test and demo
// builds the file that QUIB_TEST_UPDATE_CA names, so that tests can serve the feed over https with a
// CA of their own; never in release builds, which trust only the system's store.
std::optional<std::filesystem::path> update_test_ca_file();

// {"deep-link": {...}, "updater": {...}} as the deep-link and updater facilities read them.
nlohmann::json plugin_settings(std::string_view catalogue_origin, std::string_view update_pubkey);

// The outside sites the About window credits; each an https address without a trailing slash.
struct AboutSites {
    std::string_view maker;
    std::string_view author_profile;
    std::string_view author_site;
    std::string_view device_maker;
    std::string_view other_product;
    std::string_view source_repository;
};

// The eight addresses the About page may open, in the order it lists them: the maker's site, the
// author's profile page, the author's own site, the device maker's site, the catalogue site, the
// maker's other product, the source repository and that repository's licence file.
std::array<std::string, 8> about_links(const AboutSites& sites, std::string_view catalogue_origin);

// The same eight addresses for this build's settings.
std::array<std::string, 8> about_links();

// Icon files for installers, in the order they list them (paths below the resource folder).
std::vector<std::string> bundle_icons();

// The background of our pages, the night of app.css, which the windows showing them are painted
// with before the page is.
inline constexpr platform::Rgb page_background{0x09, 0x0D, 0x14};

// The whole context for this build. `bridge_script` is the page-side bridge the platform injects into
// our own pages (it defines window.__QUIB__ with invoke and listen).
platform::AppContext build_app_context(std::string_view bridge_script);

}  // namespace quib::config
