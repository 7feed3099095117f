#pragma once
// What the launcher hands the platform layer when it builds the application: who the program is,
// the security policy of its pages, the page-side bridge script, plugin settings, the default window
// icon and the compiled-in asset table. Built once at start, never changed afterwards.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quib::platform {

struct EmbeddedAsset {
    std::string_view key;               // path inside the frontend folder with a leading "/"
    std::span<const std::byte> body;    // the file's plain bytes
};

struct AssetTable {
    std::span<const EmbeddedAsset> entries;
    // Hash sources ("'sha256-...'") of about.js and app.js, in that order, added to script-src of
    // every HTML page we serve.
    std::vector<std::string> global_script_hashes;

    // Exact lookup on the key; nullptr when there is no such entry.
    const EmbeddedAsset* find(std::string_view key) const;
};

struct AppIdentity {
    std::string product_name;   // "Kemro App Quib"
    std::string version;        // "0.1.5"
    std::string identifier;     // "quib.kemroapp.launcher"
    std::string authors;
    std::string description;
    std::string package_name;   // "kemroapp-quib-launcher"
};

// Straight (not premultiplied) RGBA pixels, row by row.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;   // width * height * 4 bytes
};

// One colour, eight bits a channel.
struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    bool operator==(const Rgb&) const = default;
};

struct AppContext {
    AppIdentity identity;
    // The content security policy of our pages without the script hash sources; the scheme handler
    // appends the asset table's hashes to script-src when it serves an HTML page.
    std::string content_security_policy;
    // Injected into our own pages before their scripts run; defines the page bridge
    // (window.__QUIB__.invoke / listen). The platform adds its own wiring around it.
    std::string bridge_script;
    nlohmann::json plugin_settings;             // {"deep-link": {...}, "updater": {...}}
    std::vector<std::string> bundle_icons;
    RgbaImage default_window_icon;              // given to every window without an icon of its own
    // The background of our own pages. A window that shows one is painted with it from its first frame,
    // while WebKit has not drawn the page yet, rather than with the desktop theme's light grey.
    Rgb own_page_background;
    AssetTable assets;
};

}  // namespace quib::platform
