#include <gtest/gtest.h>

#include <string>

#include "../../common/png_maker.hpp"
#include "catalog/app_media.hpp"
#include "platform/icon_image.hpp"
#include "../../common/site_standin.hpp"

namespace quib::catalog {
namespace {

using test::SiteStandin;

// Bytes as the site's text body: each byte one character, sent back as that byte in ISO-8859-1.
std::string as_latin1_text(const std::string& bytes) {
    std::string text;
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
    // pass the test below. Those bytes become two UTF-8 bytes, so 0x89, the first of a PNG, turns
    // into 0xC2 0x89.
    for (const unsigned char b : bytes) {
        if (b < 0x80) {
            text += static_cast<char>(b);
        } else {
            text += static_cast<char>(0xC0 | (b >> 6));
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return text;
}

// gtest builds this anew for each test, so routes set in one test do not reach the next. If the
// site does not start, the fatal failure in SetUp keeps the test body from running.
class AppIcon : public ::testing::Test {
protected:
    void SetUp() override {
        std::string failure;
        site = SiteStandin::start(failure);
        ASSERT_TRUE(site) << failure;
    }

    void icon_file(const std::string& bytes) {
        ASSERT_TRUE(site->control({{"routes",
                                    {{"/media/weather-desk/icon.png",
                                      {{"body", as_latin1_text(bytes)}, {"charset", "iso-8859-1"}, {"contentType", "image/png"}}}}}}));
    }

    // Reads the manifest the site serves now, changes the icon alone and routes the result back,
    // so the other fields stay real. It needs a readable manifest to start from. A failed ASSERT
    // leaves only this helper, not the calling test.
    void icon_in_manifest(const std::string& icon) {
        auto manifest = fetch_manifest(site->origin(), "weather-desk");
        ASSERT_TRUE(manifest) << manifest.error();
        (*manifest)["media"]["icon"] = icon;
        ASSERT_TRUE(site->control({{"routes", {{"/manifests/weather-desk.json", {{"json", *manifest}}}}}}));
    }

    std::optional<SiteStandin> site;
};

TEST_F(AppIcon, SitePathIconDecodesToRgba) {
    const auto image = fetch_app_icon(site->origin(), "weather-desk");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 64);
    EXPECT_EQ(image->pixels.size(), 64u * 64u * 4u);

    // The site also recorded the manifest request, so the icon's path is searched for instead of
    // expected at a fixed place.
    bool asked = false;
    for (const auto& request : site->requests()) {
        if (request["path"] == "/media/weather-desk/icon.png") {
            asked = true;
            EXPECT_EQ(request["headers"]["User-Agent"], "kemroapp-quib-launcher/0.1.5");
        }
    }
    EXPECT_TRUE(asked);
}

TEST_F(AppIcon, PictureFromTheSiteKeepsItsPixels) {
    icon_file(test::make_picture(5, 3));
    const auto image = fetch_app_icon(site->origin(), "weather-desk");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 5);
    ASSERT_EQ(image->height, 3);
    // Row 2 of width 5 plus column 4 is pixel 14, which starts at byte 56 of 60. It is the last
    // pixel, so it is right only if all rows before it have the proper length.
    const std::size_t at = (2 * 5 + 4) * 4;   // pixel (4, 2)
    EXPECT_EQ(image->pixels[at + 0], 4);
    EXPECT_EQ(image->pixels[at + 1], 2);
    EXPECT_EQ(image->pixels[at + 2], 7);
    EXPECT_EQ(image->pixels[at + 3], 200);
}

TEST_F(AppIcon, FullAddressIsFetchedUnchanged) {
    std::string failure;
    auto other = SiteStandin::start(failure);
    ASSERT_TRUE(other) << failure;
    icon_in_manifest(other->origin() + "/media/voice-notes/icon.png");
    const auto image = fetch_app_icon(site->origin(), "weather-desk");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64);
    bool asked = false;
    for (const auto& request : other->requests()) asked = asked || request["path"] == "/media/voice-notes/icon.png";
    EXPECT_TRUE(asked);
}

TEST_F(AppIcon, NoIconOnAnyFailure) {
    struct Case {
        const char* what;
        std::optional<std::string> icon_text;   // the manifest's media.icon, when changed
        std::optional<std::string> file;        // the icon file's bytes, when changed
        std::optional<int> status;               // the icon file's status, when changed
    };
    // The picture over the byte cap is a small valid one padded with NULs, so its sides are within
    // bounds. The cut PNG keeps its whole 33-byte header chunk and signature, so its size can be
    // read but its pixels cannot.
    const Case cases[] = {
        {"jpeg", std::nullopt, test::make_picture(8, 8, false, "jpeg"), std::nullopt},
        {"svg", std::nullopt, std::string("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), std::nullopt},
        {"too wide", std::nullopt, test::make_picture(1025, 1), std::nullopt},
        {"too tall", std::nullopt, test::make_picture(1, 1025), std::nullopt},
        {"png cut short", std::nullopt, test::make_picture(16, 16).substr(0, 40), std::nullopt},
        {"over the byte cap", std::nullopt, test::make_picture(4, 4) + std::string(kIconLimits.body_limit, '\0'), std::nullopt},
        {"not found", std::nullopt, std::nullopt, 404},
        {"path without slash", std::string("icon.png"), std::nullopt, std::nullopt},
        {"another scheme", std::string("httpx://127.0.0.1/icon.png"), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one site. Without the reset, a bad file left by one case could be what
        // makes the next one fail.
        ASSERT_TRUE(site->control({{"reset", true}}));
        if (c.icon_text) icon_in_manifest(*c.icon_text);
        if (c.file) icon_file(*c.file);
        if (c.status) {
            ASSERT_TRUE(site->control({{"routes", {{"/media/weather-desk/icon.png", {{"status", *c.status}}}}}}));
        }
        EXPECT_FALSE(fetch_app_icon(site->origin(), "weather-desk"));
    }
}

TEST_F(AppIcon, NoManifestNoIcon) {
    EXPECT_FALSE(fetch_app_icon(site->origin(), "ghost"));
    // This id breaks the id rule, while "ghost" above is a proper id that the site does not know.
    EXPECT_FALSE(fetch_app_icon(site->origin(), "Not-An-Id"));
    ASSERT_TRUE(site->control({{"routes", {{"/manifests/weather-desk.json", {{"json", {{"media", {{"icon", 7}}}}}}}}}}));
    EXPECT_FALSE(fetch_app_icon(site->origin(), "weather-desk"));
}

// Both sides are at their limit of 1024 together, giving 4,194,304 bytes of pixels. It needs no
// site, and gtest does not allow TEST and TEST_F in one suite, hence the separate suite name.
TEST(AppIconDecoding, LargestPictureDecodes) {
    const auto image = platform::decode_icon_png(test::make_picture(1024, 1024));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels.size(), 1024u * 1024u * 4u);
}

}  // namespace
}  // namespace quib::catalog
