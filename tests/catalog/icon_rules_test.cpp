/*
 * Checks how a manifest's icon entry becomes an address, how PNG bytes become RGBA pixels, and how
 * pixels reach a window. No network is needed: manifests are JSON literals, pictures are made in
 * memory and the window belongs to a FakeApp. The three stages are tested apart, each with input
 * built by hand, so a failure points at one stage. Input that cannot be used shows up as an empty
 * optional, not as an exception or a message.
 */
#include <gtest/gtest.h>

#include <map>

#include "catalog/app_media.hpp"
#include "platform/app.hpp"
#include "platform/icon_image.hpp"
#include "../common/fake_app.hpp"
#include "../common/png_maker.hpp"

namespace quib::catalog {
namespace {

// Has no trailing slash, because a site path is joined to it as plain text and brings its own.
constexpr std::string_view kOrigin = "https://quib.example.com";

TEST(IconAddress, FullAddressOrSitePath) {
    struct Case {
        nlohmann::json manifest;
        std::optional<std::string> address;
    };
    // The joined text is then normalised as a URL. In the upper-case row the host becomes
    // "quib.example.comhttps", the colon after it is an empty port and is dropped, and "/a/../"
    // folds away. The "httpx" row starts with "http", so it counts as a full address and fails on
    // its scheme instead of being joined to the origin.
    const Case cases[] = {
        {{{"media", {{"icon", "/media/weather-desk/icon.png"}}}}, "https://quib.example.com/media/weather-desk/icon.png"},
        {{{"media", {{"icon", "https://cdn.example.org/w.png"}}}}, "https://cdn.example.org/w.png"},
        {{{"media", {{"icon", "http://127.0.0.1:9/w.png"}}}}, "http://127.0.0.1:9/w.png"},
        // The full-address test is on the bytes "http": upper case is a site path, glued on.
        {{{"media", {{"icon", "HTTPS://CDN.example.org:443/a/../w.png"}}}},
         "https://quib.example.comhttps//CDN.example.org:443/w.png"},
        {{{"media", {{"icon", "https://CDN.example.org:443/a/../w.png"}}}}, "https://cdn.example.org/w.png"},
        // Glued on as written: without its "/" the path runs into the host name.
        {{{"media", {{"icon", "icon.png"}}}}, "https://quib.example.comicon.png/"},
        {{{"media", {{"icon", "?v=2"}}}}, "https://quib.example.com/?v=2"},
        {{{"media", {{"icon", ""}}}}, "https://quib.example.com/"},
        {{{"media", {{"icon", "httpx://cdn.example.org/w.png"}}}}, std::nullopt},
        {{{"media", {{"icon", "http://[oops/w.png"}}}}, std::nullopt},
        {{{"media", {{"icon", 12}}}}, std::nullopt},
        {{{"media", {{"icon", nullptr}}}}, std::nullopt},
        {{{"media", {{"header", "/h.png"}}}}, std::nullopt},
        {{{"media", "/media/weather-desk/icon.png"}}, std::nullopt},
        {{{"icon", "/i.png"}}, std::nullopt},
        {nlohmann::json::array({{{"media", {{"icon", "/i.png"}}}}}), std::nullopt},
        {"/i.png", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(icon_address(kOrigin, c.manifest), c.address) << c.manifest.dump();
    // On a loopback origin with a port, a path without its "/" spoils the port.
    EXPECT_EQ(icon_address("http://127.0.0.1:47811", {{"media", {{"icon", "icon.png"}}}}), std::nullopt);
}

TEST(PngHeader, SignatureAndSize) {
    // The sides differ, so swapped width and height would be noticed.
    const std::string png = test::make_picture(37, 11);
    ASSERT_FALSE(png.empty());
    EXPECT_TRUE(platform::has_png_signature(png));
    EXPECT_EQ(platform::png_dimensions(png), (std::pair<std::uint32_t, std::uint32_t>{37, 11}));

    const std::string jpeg = test::make_picture(4, 4, false, "jpeg");
    ASSERT_FALSE(jpeg.empty());
    // The GIF text needs its length of 10 because it holds NUL bytes. The last two entries are a
    // signature one byte short and one with its first byte changed from 0x89 to 0x88.
    for (const std::string& other : {jpeg, std::string("GIF89a\x01\x00\x01\x00", 10), std::string("<svg/>"),
                                     std::string(), png.substr(0, 7), "\x88" + png.substr(1)}) {
        EXPECT_FALSE(platform::has_png_signature(other));
        EXPECT_FALSE(platform::png_dimensions(other));
        EXPECT_FALSE(platform::decode_icon_png(other));
    }
    // A signature followed by something other than the header chunk has no size.
    EXPECT_FALSE(platform::png_dimensions(png.substr(0, 20)));
    // Bytes 12 to 15 name the first chunk, after 8 bytes of signature and 4 of length. The 20-byte
    // cut above ends after the width, at 16 to 19, so the height is absent.
    EXPECT_FALSE(platform::png_dimensions(png.substr(0, 12) + "IDAT" + png.substr(16)));
}

TEST(IconDecoding, StraightRgbaRowByRow) {
    const auto image = platform::decode_icon_png(test::make_picture(3, 2));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    // Pixel (x, y) is x, y, 7, 200. Premultiplied colours would show here: 7 at alpha 200 would
    // drop to about 5.
    const std::vector<std::uint8_t> expected{0, 0, 7, 200, 1, 0, 7, 200, 2, 0, 7, 200,
                                             0, 1, 7, 200, 1, 1, 7, 200, 2, 1, 7, 200};
    EXPECT_EQ(image->pixels, expected);
}

TEST(IconDecoding, OpaquePictureGetsFullAlpha) {
    const auto image = platform::decode_icon_png(test::make_picture(2, 1, false));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{0, 0, 7, 255, 1, 0, 7, 255}));
}

TEST(IconDecoding, SidesUpTo1024) {
    EXPECT_TRUE(platform::decode_icon_png(test::make_picture(1024, 1)));
    EXPECT_TRUE(platform::decode_icon_png(test::make_picture(1, 1024)));
    EXPECT_FALSE(platform::decode_icon_png(test::make_picture(1025, 1)));
    EXPECT_FALSE(platform::decode_icon_png(test::make_picture(1, 1025)));
}

TEST(IconDecoding, DamagedPngGivesNothing) {
    const std::string png = test::make_picture(16, 16);
    EXPECT_FALSE(platform::decode_icon_png(png.substr(0, png.size() / 2)));
    std::string damaged = png;
    // The signature and header chunk fill bytes 0 to 32 and the end chunk the last 12, so both
    // stay whole and the damage lies between them.
    for (std::size_t i = 40; i < damaged.size() - 12; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    EXPECT_FALSE(platform::decode_icon_png(damaged));
    // A header that claims a size the data does not hold.
    std::string lying = png;
    // Byte 19 is the low byte of the big-endian width.
    lying[19] = 20;   // width 20 instead of 16; the header's checksum no longer matches
    EXPECT_FALSE(platform::decode_icon_png(lying));
}

TEST(WindowIcon, SetOnTheMainThreadOnlyWhileTheWindowExists) {
    test::FakeApp app;
    test::FakeWindow& window = app.add_window("app:weather-desk");
    platform::RgbaImage image{1, 1, {1, 2, 3, 4}};
    set_window_icon(app, "app:weather-desk", image);
    ASSERT_EQ(window.icons.size(), 1u);
    EXPECT_EQ(window.icons[0].pixels, image.pixels);
    // FakeApp runs the work at once on this thread and counts it when it has ended, so the icon
    // can be checked without waiting.
    EXPECT_EQ(app.main_hand_overs(), 1u);

    // No window has this label. The work is still handed over, so the count rises to 2, but no
    // icon is set.
    set_window_icon(app, "app:closed-meanwhile", image);
    EXPECT_EQ(window.icons.size(), 1u);
    EXPECT_EQ(app.main_hand_overs(), 2u);
}

}  // namespace
}  // namespace quib::catalog
