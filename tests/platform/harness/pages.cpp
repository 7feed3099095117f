/*
 * Builds the application context the harness runs with: three pages held in memory, a content
 * security policy, the bridge script and a plain icon. The main page carries two inline scripts
 * that each set a flag on the window, and the hash of just one goes into the context, so the flags
 * show whether the policy is applied. The pages are handed over as views of constants in static
 * storage, not as copies made here.
 */
#include "pages.hpp"

#include <array>
#include <string>

#include <glib.h>

#include "platform/bridge.hpp"

namespace quib::harness {
namespace {

using platform::EmbeddedAsset;

// Allowed by its hash (the table's global script hashes go into script-src).
constexpr std::string_view kHashedInline = "window.hashedInlineRan = true;";
// Not allowed: no hash, and script-src has no 'unsafe-inline'.
constexpr std::string_view kPlainInline = "window.plainInlineRan = true;";

// The hashed script stands directly between its tags: a browser hashes the exact text there, so
// one added space or line break would stop the match.
const std::string kIndex = std::string(R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Harness main</title>
<script>)") + std::string(kHashedInline) + R"(</script>
<script>)" + std::string(kPlainInline) + R"(</script>
<script src="page.js"></script>
</head><body><h1 id="title">Harness · main ✓</h1></body></html>
)";

constexpr std::string_view kPage = R"(// Collects every event the harness sends, from the moment the page's scripts run.
window.received = [];
for (const name of ["early", "ping", "second-start"]) {
  window.__QUIB__.listen(name, (event) => window.received.push({ name, payload: event.payload }));
}
)";

constexpr std::string_view kOther = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Harness other</title><script src="page.js"></script></head>
<body><p id="other">another page of ours</p></body></html>
)";

// The span borrows the text, so the storage behind it has to outlive the assets.
std::span<const std::byte> bytes(std::string_view text) {
    return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

std::string hash_source(std::string_view script) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()), static_cast<gssize>(script.size()));
    std::array<guint8, 32> digest{};
    gsize length = digest.size();
    // Takes the buffer's size in length and puts back the bytes written, 32 for SHA-256.
    g_checksum_get_digest(checksum, digest.data(), &length);
    g_checksum_free(checksum);
    gchar* encoded = g_base64_encode(digest.data(), length);
    // The single quotes belong to the policy's syntax for a hash source.
    std::string out = "'sha256-" + std::string(encoded) + "'";
    g_free(encoded);
    return out;
}

}  // namespace

platform::AppContext harness_context() {
    static const std::array<EmbeddedAsset, 3> entries{{
        {"/index.html", bytes(kIndex)},
        {"/page.js", bytes(kPage)},
        {"/other.html", bytes(kOther)},
    }};
    platform::AppContext context;
    context.identity = {"Quib platform harness", "0.1.5", "quib.kemroapp.harness", "Ostrevan Computing",
                        "Test program of the desktop web layer", "quib-platform-harness"};
    context.content_security_policy =
        "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
        "script-src 'self'; connect-src 'none'; frame-src 'none'; object-src 'none'";
    context.bridge_script = std::string(platform::bridge_script_source());
    context.default_window_icon.width = 2;
    context.default_window_icon.height = 2;
    // Sixteen bytes of 0xff: four opaque white pixels.
    context.default_window_icon.pixels.assign(2 * 2 * 4, 0xff);
    context.assets.entries = entries;
    context.assets.global_script_hashes = {hash_source(kHashedInline)};
    return context;
}

}  // namespace quib::harness
