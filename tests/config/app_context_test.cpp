// The compiled-in configuration: the page policy, the plugin settings, the About addresses and the
// context this build hands the platform layer.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "config/bench_settings.hpp"
#include "config/assets.hpp"

namespace quib::config {
namespace {

// Standard base64 with padding; refuses anything else.
std::optional<std::string> decode_base64(std::string_view text) {
    // A character's place in this string is its six-bit value: 'A' is 0, 'a' is 26, '0' is 52 and
    // '/' is 63.
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            // Padding may stand only in the last two places: in a text of eight characters, at
            // index 6 or 7.
            if (i + 2 < text.size()) return std::nullopt;
            ++padding;
            // Six zero bits stand in for the padding, so the last group still fills 24 bits and
            // splits at the same byte borders.
            bits <<= 6;
        } else {
            // Once padding has begun no letter may follow, so "TQ=T" is refused.
            if (padding != 0) return std::nullopt;
            const auto at = alphabet.find(c);
            if (at == std::string_view::npos) return std::nullopt;
            bits = (bits << 6) | static_cast<std::uint32_t>(at);
        }
        // Four characters make 24 bits, written as three bytes from the top down. "TQ==" gives 19,
        // 16, 0, 0, which come out as 'M' and two zero bytes.
        if (++count == 4) {
            out.push_back(static_cast<char>((bits >> 16) & 0xFF));
            out.push_back(static_cast<char>((bits >> 8) & 0xFF));
            out.push_back(static_cast<char>(bits & 0xFF));
            bits = 0;
            count = 0;
        }
    }
    // Takes off the zero bytes that padding added: "TQ==" wrote three bytes and has two signs of
    // padding, so one byte stays. An empty text ends here as an empty string, not as a refusal.
    out.resize(out.size() - padding);
    return out;
}

TEST(ContentSecurityPolicy, IsTheEightDirectivesInOrderWithTheGivenOrigin) {
    struct Case {
        std::string origin;
        std::string expected;
    };
    // The two origins differ in scheme, host and port, to show that the origin goes into img-src
    // just as given and changes no other directive.
    const std::vector<Case> cases = {
        {"https://quib.kemroapp.com",
         "default-src 'self'; img-src 'self' data: https://quib.kemroapp.com; "
         "style-src 'self' 'unsafe-inline'; font-src 'self'; script-src 'self'; connect-src 'none'; "
         "frame-src 'none'; object-src 'none'"},
        {"http://127.0.0.1:47811",
         "default-src 'self'; img-src 'self' data: http://127.0.0.1:47811; "
         "style-src 'self' 'unsafe-inline'; font-src 'self'; script-src 'self'; connect-src 'none'; "
         "frame-src 'none'; object-src 'none'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(content_security_policy(c.origin), c.expected) << c.origin;
    }
}

TEST(PluginSettings, CarryTheSchemeTheFeedAndTheKey) {
    const auto settings = plugin_settings("https://quib.example.org", "S0VZ");
    // Compared as JSON values, so spacing and the order of keys within an object make no
    // difference.
    const auto expected = nlohmann::json::parse(R"({
        "deep-link": {"desktop": {"schemes": ["kemroquib"]}},
        "updater": {
            "endpoints": ["https://quib.example.org/launcher/latest.json"],
            "pubkey": "S0VZ",
            "windows": {"installMode": "passive"}
        }
    })");
    EXPECT_EQ(settings, expected);
}

TEST(UpdateKey, IsAMinisignPublicKeyFileOfTwoLines) {
    const auto pubkey = update_public_key();
    // The length follows from the parts checked below: a comment of 39 + 16 characters, a key line
    // of 56, and two line ends make 113 bytes, which base64 writes as 38 groups of four, or 152
    // characters.
    ASSERT_EQ(pubkey.size(), 152u);
    // There are two layers of base64: this one wraps the whole file, and the key line inside is
    // decoded again further down.
    const auto file = decode_base64(pubkey);
    ASSERT_TRUE(file.has_value());

    const auto first_end = file->find('\n');
    ASSERT_NE(first_end, std::string::npos);
    const std::string comment = file->substr(0, first_end);
    const std::string rest = file->substr(first_end + 1);
    // back() on an empty string is undefined, so this has to stop the test first.
    ASSERT_FALSE(rest.empty());
    ASSERT_EQ(rest.back(), '\n');
    // With the closing line end taken off, a line end still found in the key line would mean a
    // third line.
    const std::string key_line = rest.substr(0, rest.size() - 1);
    EXPECT_EQ(key_line.find('\n'), std::string::npos);

    const std::string prefix = "untrusted comment: minisign public key ";
    ASSERT_TRUE(comment.starts_with(prefix)) << comment;
    const std::string key_id = comment.substr(prefix.size());
    ASSERT_EQ(key_id.size(), 16u);
    // Upper case only, because the id rebuilt from the key below is spelled with upper case digits
    // and compared as text.
    EXPECT_EQ(key_id.find_first_not_of("0123456789ABCDEF"), std::string::npos);

    const auto key = decode_base64(key_line);
    ASSERT_TRUE(key.has_value());
    // Two bytes name the algorithm, eight are the key id and the remaining 32 are the Ed25519
    // public key.
    ASSERT_EQ(key->size(), 42u);
    EXPECT_EQ(key->substr(0, 2), "Ed");
    // The key id in the comment is the key's own id (stored little-endian in the key line).
    std::string id_from_key;
    // Walks the id's bytes, 2 to 9, backwards, so the most significant comes first. If byte 9 were
    // 0xA1 and byte 2 were 0x0F, the text would begin with "A1" and end with "0F".
    for (int i = 9; i >= 2; --i) {
        static constexpr char hex[] = "0123456789ABCDEF";
        // Without the unsigned cast, a byte of 0x80 or more could be negative and index before the
        // start of hex.
        const auto byte = static_cast<unsigned char>((*key)[static_cast<std::size_t>(i)]);
        id_from_key += hex[byte >> 4];
        id_from_key += hex[byte & 0xF];
    }
    EXPECT_EQ(id_from_key, key_id);
}

TEST(AboutLinks, FollowTheSitesInTheirOrder) {
    // Each field has an address of its own, so two swapped links would show.
    const AboutSites sites{
        .maker = "https://maker.example",
        .author_profile = "https://code.example/author",
        .author_site = "https://author.example",
        .device_maker = "https://device.example",
        .other_product = "https://other.example",
        .source_repository = "https://code.example/author/launcher",
    };
    // Eight links come from six fields: the site's origin, passed separately, goes in at index 4,
    // and the licence address at index 7 is built from the repository's.
    const std::array<std::string, 8> expected = {
        "https://maker.example",
        "https://code.example/author",
        "https://author.example",
        "https://device.example",
        "https://quib.example",
        "https://other.example",
        "https://code.example/author/launcher",
        "https://code.example/author/launcher/blob/main/LICENSE",
    };
    EXPECT_EQ(about_links(sites, "https://quib.example"), expected);
}

TEST(AboutLinks, OfThisBuildAreDistinctHttpsAddressesWithoutTrailingSlash) {
    const auto links = about_links();
    EXPECT_EQ(links[4], site_origin());
    EXPECT_EQ(links[7], links[6] + "/blob/main/LICENSE");
    for (std::size_t i = 0; i < links.size(); ++i) {
        // The site's own origin is excused from the https check, but not from the two checks that
        // follow.
        if (i != 4) {
            EXPECT_TRUE(links[i].starts_with("https://")) << links[i];
        }
        EXPECT_FALSE(links[i].ends_with("/")) << links[i];
        // Starting at i + 1 compares each pair once and never a link with itself.
        for (std::size_t j = i + 1; j < links.size(); ++j) EXPECT_NE(links[i], links[j]);
    }
}

TEST(AppContext, HoldsThisBuildsPieces) {
    const auto context = build_app_context("window.__QUIB__ = {};");
    EXPECT_EQ(context.identity.product_name, "Kemro App Quib");
    EXPECT_EQ(context.identity.version, "0.1.5");
    EXPECT_EQ(context.identity.identifier, "quib.kemroapp.launcher");
    EXPECT_EQ(context.identity.authors, "Ostrevan Computing");
    EXPECT_EQ(context.identity.description, "The Kemro App Quib launcher");
    EXPECT_EQ(context.identity.package_name, "kemroapp-quib-launcher");
    // The expected policy comes from the function tested above, so this checks which origin the
    // build passes in, not the wording.
    EXPECT_EQ(context.content_security_policy, content_security_policy(QUIB_BUILD_SITE_ORIGIN));
    EXPECT_EQ(context.bridge_script, "window.__QUIB__ = {};");
    EXPECT_EQ(context.plugin_settings, plugin_settings(QUIB_BUILD_SITE_ORIGIN, update_public_key()));
    // Spelled out in full because the comparison before it uses plugin_settings on both sides and
    // would miss a mistake made there.
    EXPECT_EQ(context.plugin_settings["updater"]["endpoints"][0],
              std::string(QUIB_BUILD_SITE_ORIGIN) + "/launcher/latest.json");
    const std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png",
                                            "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
    // Vectors compare in order, so moving an icon in the list fails this too.
    EXPECT_EQ(context.bundle_icons, icons);
    EXPECT_EQ(context.assets.entries.size(), 16u);
    EXPECT_EQ(context.assets.global_script_hashes.size(), 2u);
    EXPECT_EQ(context.default_window_icon.pixels.size(), 4096u);
}

// The windows of our pages are painted, before the page is, with the background the page itself has:
// the night of the style sheet the asset table serves, which html and body are drawn with.
TEST(AppContext, PaintsOurWindowsWithThePagesOwnBackground) {
    const auto context = build_app_context("");
    const auto* sheet = context.assets.find("/app.css");
    ASSERT_NE(sheet, nullptr);
    // Built with an explicit length, as the asset body is a run of bytes with its own size. The
    // string must also outlive `night`, whose matches point into it.
    const std::string css(reinterpret_cast<const char*>(sheet->body.data()), sheet->body.size());
    std::smatch night;
    // Takes the first --night written with six hex digits, one group for each colour channel:
    // #1A2B3C would give 26, 43 and 60. A three-digit colour does not match and stops the test.
    ASSERT_TRUE(std::regex_search(css, night, std::regex(R"(--night:\s*#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2});)")));
    const platform::Rgb expected{static_cast<std::uint8_t>(std::stoi(night[1].str(), nullptr, 16)),
                                 static_cast<std::uint8_t>(std::stoi(night[2].str(), nullptr, 16)),
                                 static_cast<std::uint8_t>(std::stoi(night[3].str(), nullptr, 16))};
    EXPECT_EQ(context.own_page_background, expected);
    // [^}]* cannot pass a closing brace, so the background has to be in the html, body rule
    // itself. This ties the colour read above to what the page draws.
    EXPECT_TRUE(std::regex_search(css, std::regex(R"(html, body \{[^}]*\bbackground: var\(--night\);)")));
}

}  // namespace
TEST(UpdateTrust, OnlyTestBuildsTrustTheTestsOwnCa) {
    ::setenv("QUIB_TEST_UPDATE_CA", "/tmp/quib-test-ca.pem", 1);
    // The answer is kept and the variable removed before anything is checked, since the
    // environment is shared by the whole process and a later test must not find it set.
    const auto file = quib::config::update_test_ca_file();
    ::unsetenv("QUIB_TEST_UPDATE_CA");
    // The build says which outcome is right: the file the variable names where test trust is
    // expected, otherwise nothing, even though the variable was set.
    if (QUIB_EXPECTED_TEST_TRUST) {
        EXPECT_EQ(file, std::filesystem::path("/tmp/quib-test-ca.pem"));
    } else {
        EXPECT_EQ(file, std::nullopt);
    }
    // With the variable gone, either kind of build gives no file, so the earlier answer was not
    // remembered.
    EXPECT_EQ(quib::config::update_test_ca_file(), std::nullopt);
}

}  // namespace quib::config

namespace quib::config {
namespace {

TEST(BenchPoll, OnlyAWholeNumberOfMillisecondsNotTooFastCounts) {
    struct Case {
        const char* value;
        std::optional<int> poll;
    };
    // The lowest interval accepted is 100, and 99 is already refused. Signs, spaces, units and
    // fractions make the whole value count for nothing rather than being trimmed, and the last
    // case is too large for a 32-bit int.
    const Case cases[] = {
        {nullptr, std::nullopt}, {"", std::nullopt},     {"250", 250},          {"100", 100},
        {"99", std::nullopt},    {"0", std::nullopt},    {"-250", std::nullopt}, {" 250", std::nullopt},
        {"250 ", std::nullopt},  {"250ms", std::nullopt}, {"2.5", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& [value, poll] : cases) {
        EXPECT_EQ(read_bench_poll_ms(value, true), poll) << (value ? value : "(none)");
        // With the second argument false even "250" gives nothing, so a good value alone does not
        // turn polling on.
        EXPECT_EQ(read_bench_poll_ms(value, false), std::nullopt) << (value ? value : "(none)");
    }
}

}  // namespace
}  // namespace quib::config
