/*
 * Checks the rules by which embedded pages are served: the content type for a key and its bytes,
 * the policy header with script hashes added, the addresses of own pages and the lookup of an
 * asset by key. The checks are pure calls on literals, with no window or web engine started.
 * Tables of cases drive the type and policy checks, and the failing row's input is printed so that
 * it can be found.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/assets.hpp"
#include "platform/context.hpp"

namespace quib::platform {
namespace {

// Returns a view, not a copy: the text must outlive the span. The callers here pass literals or
// static strings, which do.
std::span<const std::byte> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

TEST(AssetContentType, KnownKindsAreFixedOthersGuessed) {
    struct Case {
        std::string_view key;
        std::string_view body;
        std::string_view type;
    };
    // Static storage keeps the characters alive for the string_views in the table below. The eight
    // bytes are the PNG signature, enough to recognise the format without a real image.
    static const std::string png_magic("\x89PNG\r\n\x1a\n", 8);
    const std::vector<Case> cases{
        {"/index.html", "<!doctype html>", "text/html"},
        {"/app.js", "const a = 1;", "text/javascript"},
        {"/app.css", "body{}", "text/css"},
        {"/brand/kemro-logo.svg", "<svg/>", "image/svg+xml"},
        {"/fonts/Nunito.ttf", "\x00\x01\x00\x00", "font/ttf"},
        {"/quib-mark.png", png_magic, "image/png"},
        {"/brand/README.md", "# notes", "text/markdown"},
        {"/fonts/LICENSE-Nunito.txt", "Copyright", "text/plain"},
        {"/UPPER.HTML", "<p>", "text/html"},
        // Not one of ours: the name and the bytes decide.
        {"/picture", png_magic, "image/png"},
        {"/page.xhtml", "<html xmlns='http://www.w3.org/1999/xhtml'/>", "application/xhtml+xml"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(content_type_for(c.key, bytes_of(c.body)), c.type) << c.key;
    }
}

TEST(AssetContentType, HtmlIsRecognisedWithParameters) {
    EXPECT_TRUE(is_html_type("text/html"));
    // The comparison ignores case and stops at the parameters, so "; charset=utf-8" does not hide
    // an HTML type.
    EXPECT_TRUE(is_html_type("TEXT/HTML; charset=utf-8"));
    EXPECT_FALSE(is_html_type("text/plain"));
    EXPECT_FALSE(is_html_type("application/xhtml+xml"));
}

TEST(PolicyHeader, HashesGoToScriptSrcOnly) {
    // style-src carries 'unsafe-inline', which browsers ignore once the same directive holds a
    // hash. A hash landing there would therefore switch inline styles off, so the whole header is
    // compared, not just script-src.
    const std::string policy =
        "default-src 'self'; img-src 'self' data: https://quib.kemroapp.com; style-src 'self' 'unsafe-inline'; "
        "font-src 'self'; script-src 'self'; connect-src ipc: http://ipc.localhost; frame-src 'none'; "
        "object-src 'none'";
    const std::vector<std::string> hashes{"'sha256-AAA='", "'sha256-BBB='"};
    EXPECT_EQ(compose_csp(policy, hashes),
              "default-src 'self'; img-src 'self' data: https://quib.kemroapp.com; style-src 'self' "
              "'unsafe-inline'; font-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; connect-src ipc: "
              "http://ipc.localhost; frame-src 'none'; object-src 'none'");
}

TEST(PolicyHeader, Table) {
    struct Case {
        std::string_view policy;
        std::vector<std::string> hashes;
        std::string_view expected;
    };
    // Hashes go behind the directive's last value, and the rest of the text is kept byte for byte:
    // "SCRIPT-SRC 'self' " becomes "SCRIPT-SRC 'self' 'h' ", with the old trailing space now after
    // the hash.
    const std::vector<Case> cases{
        // No hashes: unchanged.
        {"default-src 'self'; script-src 'self'", {}, "default-src 'self'; script-src 'self'"},
        // script-src last, with trailing space and upper case name.
        {"default-src 'self'; SCRIPT-SRC 'self' ", {"'h'"}, "default-src 'self'; SCRIPT-SRC 'self' 'h' "},
        // script-src-elem is another directive; only script-src itself gets the hashes.
        {"script-src-elem 'self'; script-src 'none'", {"'h'"}, "script-src-elem 'self'; script-src 'none' 'h'"},
        // No script-src: left alone rather than made stricter than default-src.
        {"default-src 'self'", {"'h'"}, "default-src 'self'"},
        // Only the first script-src counts (browsers ignore a repeated directive).
        {"script-src a; script-src b", {"'h'"}, "script-src a 'h'; script-src b"},
    };
    for (const auto& c : cases) EXPECT_EQ(compose_csp(c.policy, c.hashes), c.expected) << c.policy;
}

TEST(OwnScheme, OwnSchemeAndPageAddresses) {
    EXPECT_TRUE(is_own_scheme("quib://localhost/index.html"));
    EXPECT_TRUE(is_own_scheme("QUIB://localhost/about.html"));
    // The scheme has to match whole: "quib" as a host, as the start of a longer scheme or without
    // a colon does not count.
    EXPECT_FALSE(is_own_scheme("http://quib/index.html"));
    EXPECT_FALSE(is_own_scheme("quibx://localhost/"));
    EXPECT_FALSE(is_own_scheme("about:blank"));
    EXPECT_FALSE(is_own_scheme(""));
    EXPECT_FALSE(is_own_scheme("quib"));

    // A bare name and one with a leading slash both end up with a single slash after the host; an
    // address that already has a scheme passes through unchanged.
    EXPECT_EQ(page_address("index.html"), "quib://localhost/index.html");
    EXPECT_EQ(page_address("/about.html"), "quib://localhost/about.html");
    EXPECT_EQ(page_address("http://127.0.0.1:8080/"), "http://127.0.0.1:8080/");
    EXPECT_EQ(page_address("quib://localhost/x.html"), "quib://localhost/x.html");
}

TEST(AssetLookup, ExactLookup) {
    static const std::array<EmbeddedAsset, 2> entries{{
        {"/index.html", bytes_of("<p>")},
        {"/fonts/Nunito.ttf", bytes_of("ttf")},
    }};
    AssetTable table{entries, {}};
    ASSERT_NE(table.find("/index.html"), nullptr);
    EXPECT_EQ(table.find("/fonts/Nunito.ttf")->body.size(), 3u);
    // Keys are compared as they stand: no slash is added or cut and case is not folded, although
    // content_type_for does accept "/UPPER.HTML".
    EXPECT_EQ(table.find("index.html"), nullptr);
    EXPECT_EQ(table.find("/INDEX.HTML"), nullptr);
    EXPECT_EQ(table.find("/index.html/"), nullptr);
    EXPECT_EQ(table.find(""), nullptr);
    EXPECT_EQ(AssetTable{}.find("/index.html"), nullptr);
}

}  // namespace
}  // namespace quib::platform
