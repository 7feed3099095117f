/*
 * Decides how the application's own pages are addressed, typed and guarded. A page name is
 * completed to an address under the own scheme, a key is looked up in the table, and its
 * extension, or failing that its name and bytes, yields a content type. That type tells whether a
 * page counts as HTML, for which the policy is composed with the script hashes. The functions keep
 * no state between calls.
 */
#include "platform/assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <gio/gio.h>

#include "platform/context.hpp"
#include "platform/gobject_ptr.hpp"

namespace quib::platform {

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
    // Scans in table order, so the first of two equal keys would win. The pointer leads into the
    // storage behind entries and is valid only as long as that storage.
    auto it = std::find_if(entries.begin(), entries.end(),
                           [key](const EmbeddedAsset& asset) { return asset.key == key; });
    return it == entries.end() ? nullptr : &*it;
}

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    // The casts matter too: std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view extension_of(std::string_view key) {
    auto slash = key.rfind('/');
    auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto dot = name.rfind('.');
    // Only the last path part counts and a leading dot starts no extension: "/a.b/readme" and
    // "/.hidden" give nothing, "/app.min.js" gives "js".
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// Guessing alone gets several of these wrong (JavaScript as application/x-javascript, fonts as
// application/x-font-ttf, Markdown as text/plain), so the kinds our pages use are fixed here.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kKnownTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"woff2", "font/woff2"},
    {"png", "image/png"},
    {"md", "text/markdown"},
    {"txt", "text/plain"},
    {"json", "application/json"},
}};

}  // namespace

bool is_own_scheme(std::string_view uri) {
    auto colon = uri.find(':');
    return colon != std::string_view::npos && equals_ignoring_case(uri.substr(0, colon), kOwnScheme);
}

std::string page_address(std::string_view url) {
    if (url.find("://") != std::string_view::npos || url.starts_with("about:")) return std::string(url);
    while (url.starts_with('/')) url.remove_prefix(1);
    return std::string(kOwnOrigin) + "/" + std::string(url);
}

std::string content_type_for(std::string_view key, std::span<const std::byte> body) {
    auto extension = extension_of(key);
    for (const auto& [known, type] : kKnownTypes) {
        if (equals_ignoring_case(extension, known)) return std::string(type);
    }
    // GLib needs a NUL-terminated name, which a view does not promise, hence the copy.
    std::string name(key);
    gboolean uncertain = FALSE;
    GCharPtr guessed(g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(body.data()),
                                          body.size(), &uncertain));
    if (guessed) {
        GCharPtr mime(g_content_type_get_mime_type(guessed.get()));
        if (mime) return mime.get();
    }
    return "application/octet-stream";
}

bool is_html_type(std::string_view content_type) {
    auto semicolon = content_type.find(';');
    // Parameters are cut off before comparing, so "text/html; charset=utf-8" counts as HTML.
    // Without a semicolon substr takes the whole text.
    return equals_ignoring_case(content_type.substr(0, semicolon), "text/html");
}

std::string compose_csp(std::string_view policy, const std::vector<std::string>& hashes) {
    std::string out;
    bool seen_script_src = false;
    size_t start = 0;
    while (start <= policy.size()) {
        auto end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view directive = policy.substr(start, end - start);
        std::string piece(directive);
        auto first = directive.find_first_not_of(" \t");
        // Only the first script-src gets the hashes, as browsers ignore a repeated directive.
        // Blank pieces, such as the one after a final ";", are copied unchanged.
        if (!seen_script_src && first != std::string_view::npos) {
            auto name_end = directive.find_first_of(" \t", first);
            auto name = directive.substr(first, name_end == std::string_view::npos ? std::string_view::npos
                                                                                    : name_end - first);
            if (equals_ignoring_case(name, "script-src")) {
                seen_script_src = true;
                auto last = piece.find_last_not_of(" \t");
                // Trailing blanks are taken off, the hashes added, then the blanks put back:
                // "script-src 'self' " with one hash H becomes "script-src 'self' H ".
                piece.erase(last + 1);
                for (const auto& hash : hashes) piece += " " + hash;
                // keep the spacing that followed the directive
                piece += std::string(directive.substr(directive.find_last_not_of(" \t") + 1));
            }
        }
        out += piece;
        if (end == policy.size()) break;
        out += ';';
        start = end + 1;
    }
    return out;
}

}  // namespace quib::platform
