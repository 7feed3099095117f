// The compiled-in asset table: its 16 entries, byte for byte the files they are made from, the script
// hash sources of the page policy, the update key and the default window icon.

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "config/assets.hpp"
#include "platform/assets.hpp"

namespace quib::config {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk; a text-mode read may change line ends on
// Windows, and a PNG or font would no longer match. A file that cannot be opened only records a
// failure and yields an empty string, so callers must check for that themselves.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string body_text(const platform::EmbeddedAsset& asset) {
    return {reinterpret_cast<const char*>(asset.body.data()), asset.body.size()};
}

std::string base64(const std::string& bytes) {
    // The encoded length counts the NUL that sodium writes: 32 bytes need 45 characters, 44 of
    // base64 and the NUL. Left in, that NUL would be part of the string and break the comparisons.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);   // the terminating NUL
    return out;
}

// Builds the quoted form a Content-Security-Policy takes for a script hash. The raw 32-byte digest
// goes into base64, not its hex text, and the single quotes belong to the source.
std::string sha256_source(const std::string& bytes) {
    std::string digest(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return "'sha256-" + base64(digest) + "'";
}

// Returns a pointer to the element in the table's own entries, or nullptr when the key is absent.
// Callers keep the table in a local while they use the pointer and assert on it before reading the
// body.
const platform::EmbeddedAsset* entry(const platform::AssetTable& table, std::string_view key) {
    for (const auto& asset : table.entries) {
        if (asset.key == key) return &asset;
    }
    return nullptr;
}

struct Source {
    std::string key;
    fs::path file;
};

// Where each entry comes from: the pages and brand marks from ui/, the About page (made from its
// template with this build's addresses), the two page scripts (joined from their parts), the rendered
// marks and the unpacked typefaces from the build, the typefaces' licences from the npm packages.
std::vector<Source> sources() {
    // The files under ui-gen exist only once the build has made them, and the licences only once
    // the npm packages are in place, so the byte comparison needs both done first.
    const fs::path ui = fs::path(QUIB_SOURCE_DIR) / "ui";
    const fs::path rendered = fs::path(QUIB_BINARY_DIR) / "ui-gen";
    const fs::path fonts = ui / "node_modules" / "@fontsource-variable";
    return {
        {"/index.html", ui / "index.html"},
        {"/app.js", rendered / "app.js"},
        {"/app.css", ui / "app.css"},
        {"/about.html", rendered / "about.html"},
        {"/about.js", rendered / "about.js"},
        {"/about.css", ui / "about.css"},
        {"/quib-mark.png", rendered / "quib-mark.png"},
        {"/brand/quib-mark-256.png", rendered / "brand" / "quib-mark-256.png"},
        {"/brand/kemro-logo.svg", ui / "brand" / "kemro-logo.svg"},
        {"/brand/ostrevan-mark.svg", ui / "brand" / "ostrevan-mark.svg"},
        {"/brand/ostrevan-bot-logo.svg", ui / "brand" / "ostrevan-bot-logo.svg"},
        {"/brand/README.md", ui / "brand" / "README.md"},
        {"/fonts/Fraunces.ttf", rendered / "fonts" / "Fraunces.ttf"},
        {"/fonts/Nunito.ttf", rendered / "fonts" / "Nunito.ttf"},
        {"/fonts/LICENSE-Fraunces.txt", fonts / "fraunces" / "LICENSE"},
        {"/fonts/LICENSE-Nunito.txt", fonts / "nunito" / "LICENSE"},
    };
}

TEST(AssetTable, HoldsExactlyTheSixteenFilesByteForByte) {
    const auto table = asset_table();
    const auto expected = sources();
    // Equal counts, unique keys and a match for each expected key together prove the table holds
    // nothing else. Without the uniqueness check, a repeated key could hide behind a correct
    // count.
    ASSERT_EQ(table.entries.size(), expected.size());
    std::set<std::string_view> keys;
    for (const auto& asset : table.entries) keys.insert(asset.key);
    EXPECT_EQ(keys.size(), table.entries.size()) << "keys are not unique";

    for (const auto& source : expected) {
        const auto* asset = entry(table, source.key);
        ASSERT_NE(asset, nullptr) << source.key;
        const auto file = read_file(source.file);
        // An unreadable source comes back empty and would match an empty entry, so emptiness ends
        // the test here.
        ASSERT_FALSE(file.empty()) << source.file;
        EXPECT_EQ(asset->body.size(), file.size()) << source.key;
        // Compared as a plain boolean, so a mismatch prints the names and not the whole binary
        // body.
        EXPECT_TRUE(body_text(*asset) == file) << source.key << " differs from " << source.file;
    }
}

TEST(AssetTable, EveryEntryIsServedWithItsContentType) {
    const std::pair<std::string_view, std::string_view> expected[] = {
        {"/index.html", "text/html"},           {"/app.js", "text/javascript"},
        {"/app.css", "text/css"},               {"/about.html", "text/html"},
        {"/about.js", "text/javascript"},       {"/about.css", "text/css"},
        {"/quib-mark.png", "image/png"},        {"/brand/quib-mark-256.png", "image/png"},
        {"/brand/kemro-logo.svg", "image/svg+xml"}, {"/brand/ostrevan-mark.svg", "image/svg+xml"},
        {"/brand/ostrevan-bot-logo.svg", "image/svg+xml"}, {"/brand/README.md", "text/markdown"},
        {"/fonts/Fraunces.ttf", "font/ttf"},    {"/fonts/Nunito.ttf", "font/ttf"},
        {"/fonts/LICENSE-Fraunces.txt", "text/plain"}, {"/fonts/LICENSE-Nunito.txt", "text/plain"},
    };
    const auto table = asset_table();
    ASSERT_EQ(std::size(expected), table.entries.size());
    for (const auto& [key, type] : expected) {
        const auto* asset = table.find(key);
        ASSERT_NE(asset, nullptr) << key;
        // Parameters such as "; charset=utf-8" may follow the type itself.
        const std::string served = platform::content_type_for(asset->key, asset->body);
        // Without a semicolon, find gives npos and substr keeps the whole text; "text/html;
        // charset=utf-8" becomes "text/html".
        EXPECT_EQ(served.substr(0, served.find(';')), type) << key;
    }
}

TEST(AssetTable, HashSourcesAreTheSha256OfAboutJsThenAppJs) {
    // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, so a
    // second call in the same process must pass too.
    ASSERT_EQ(sodium_init() >= 0, true);
    const auto table = asset_table();
    ASSERT_EQ(table.global_script_hashes.size(), 2u);
    // The order is part of the check: index 0 must be the hash of about.js and index 1 that of
    // app.js.
    const std::vector<std::string> scripts = {"/about.js", "/app.js"};
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const auto* asset = entry(table, scripts[i]);
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(table.global_script_hashes[i], sha256_source(body_text(*asset))) << scripts[i];
        // 53 is 8 characters for the opening quote and "sha256-", 44 for the base64 of 32 bytes,
        // and 1 for the closing quote.
        EXPECT_EQ(table.global_script_hashes[i].size(), 53u);
    }
}

TEST(AssetTable, RenderedMarksAreRgbaPngsOfTheirSizes) {
    const auto table = asset_table();
    struct Case {
        std::string key;
        std::uint32_t side;
    };
    for (const auto& c : std::vector<Case>{{"/quib-mark.png", 512}, {"/brand/quib-mark-256.png", 256}}) {
        const auto* asset = entry(table, c.key);
        ASSERT_NE(asset, nullptr);
        const auto png = body_text(*asset);
        // The reads below reach offset 25. A PNG starts with an 8-byte signature, then the IHDR
        // length at 8, its type at 12, the width at 16, the height at 20, and the bit depth and
        // colour type at 24 and 25.
        ASSERT_GT(png.size(), 26u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        auto be32 = [&](std::size_t at) {
            // Each byte goes through unsigned char first, as a plain char may be signed and turn
            // 0x89 negative. The bytes 00 00 02 00 give 2 << 8, which is 512.
            return (std::uint32_t{static_cast<unsigned char>(png[at])} << 24) |
                   (std::uint32_t{static_cast<unsigned char>(png[at + 1])} << 16) |
                   (std::uint32_t{static_cast<unsigned char>(png[at + 2])} << 8) |
                   std::uint32_t{static_cast<unsigned char>(png[at + 3])};
        };
        EXPECT_EQ(be32(16), c.side) << c.key;
        EXPECT_EQ(be32(20), c.side) << c.key;
        EXPECT_EQ(png[24], 8) << c.key;   // bit depth
        EXPECT_EQ(png[25], 6) << c.key;   // colour type: RGBA
    }
}

// Reads four bytes, highest first, without a bounds check: the caller must know that at + 3 lies
// inside the view.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 3])};
}

std::uint16_t be16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

// The tables of an sfnt font file by tag: (offset, length), each checked to lie inside the file.
std::map<std::string, std::pair<std::size_t, std::size_t>> font_tables(std::string_view font) {
    std::map<std::string, std::pair<std::size_t, std::size_t>> tables;
    // The header takes 12 bytes, with the table count at offset 4, and each directory record takes
    // 16, so ten tables need 172 bytes. A font too short for its own directory yields an empty
    // map.
    if (font.size() < 12) return tables;
    const std::size_t count = be16(font, 4);
    if (font.size() < 12 + 16 * count) return tables;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t record = 12 + 16 * i;
        const std::size_t offset = be32(font, record + 8), length = be32(font, record + 12);
        // The offset is checked first so that the subtraction cannot wrap below zero. In a file of
        // 1000 bytes, offset 900 with length 200 fails, because only 100 bytes remain; such a
        // table is left out and looks absent to the test.
        if (offset <= font.size() && length <= font.size() - offset) {
            tables[std::string(font.substr(record, 4))] = {offset, length};
        }
    }
    return tables;
}

struct Axis {
    std::string tag;
    double min;
    double max;
    // Exact comparison of doubles works here because a 16.16 value divided by 65536 has an exact
    // double.
    bool operator==(const Axis&) const = default;
};

// GoogleTest uses this to print the axes when the comparison of two lists fails.
std::ostream& operator<<(std::ostream& out, const Axis& axis) {
    return out << axis.tag << " " << axis.min << ".." << axis.max;
}

// The variation axes of the font's fvar table, in the font's order.
std::vector<Axis> variation_axes(std::string_view font, std::pair<std::size_t, std::size_t> fvar) {
    std::vector<Axis> axes;
    const auto table = font.substr(fvar.first, fvar.second);
    if (table.size() < 16) return axes;
    // The fvar header gives where the axis records start, how many there are and the size of each.
    // Stepping by the stated size, not by 20, allows for longer records.
    const std::size_t first = be16(table, 4), count = be16(table, 8), size = be16(table, 10);
    // Axis limits are signed 16.16 fixed point, so the cast to a signed type must come before the
    // division. 0x00090000 is 589824, and 589824 / 65536 is 9.
    auto fixed = [&](std::size_t at) { return static_cast<std::int32_t>(be32(table, at)) / 65536.0; };
    // Stops before a record that would run past the table, and reads none when the stated size is
    // below the 20 bytes a record needs.
    for (std::size_t i = 0; i < count && first + (i + 1) * size <= table.size() && size >= 20; ++i) {
        const std::size_t at = first + i * size;
        // The default value at offset 8 is passed over; only the minimum at 4 and the maximum at
        // 12 are kept.
        axes.push_back({std::string(table.substr(at, 4)), fixed(at + 4), fixed(at + 12)});
    }
    return axes;
}

TEST(AssetTable, TypefacesAreVariableTrueTypeFontsWithTheirAxes) {
    struct Case {
        std::string key;
        std::vector<Axis> axes;
    };
    const std::vector<Case> cases = {
        {"/fonts/Fraunces.ttf", {{"opsz", 9, 144}, {"wght", 100, 900}, {"SOFT", 0, 100}, {"WONK", 0, 1}}},
        {"/fonts/Nunito.ttf", {{"wght", 200, 1000}}},
    };
    const auto table = asset_table();
    for (const auto& c : cases) {
        const auto* asset = entry(table, c.key);
        ASSERT_NE(asset, nullptr) << c.key;
        const auto font = body_text(*asset);
        ASSERT_GT(font.size(), 12u) << c.key;
        EXPECT_EQ(be32(font, 0), 0x00010000u) << c.key << " is not a TrueType font";
        const auto tables = font_tables(font);
        EXPECT_TRUE(tables.contains("glyf")) << c.key << " has no TrueType outlines";
        // This one is an assertion because tables.at below would throw without an fvar table.
        ASSERT_TRUE(tables.contains("fvar")) << c.key << " is not a variable font";
        EXPECT_TRUE(tables.contains("gvar")) << c.key << " has no outline variations";
        // The lists are compared in order, so the same axes in another order fail.
        EXPECT_EQ(variation_axes(font, tables.at("fvar")), c.axes) << c.key;
    }
}

TEST(AssetTable, TypefaceLicencesAreTheProjectsNoticeThenTheOpenFontLicence) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/fonts/LICENSE-Fraunces.txt", "Copyright 2020 The Fraunces Project Authors"},
        {"/fonts/LICENSE-Nunito.txt", "Copyright 2014 The Nunito Project Authors"},
    };
    const auto table = asset_table();
    for (const auto& [key, notice] : cases) {
        const auto* asset = entry(table, key);
        ASSERT_NE(asset, nullptr) << key;
        const auto text = body_text(*asset);
        EXPECT_TRUE(text.starts_with(notice)) << key;
        EXPECT_NE(text.find("SIL OPEN FONT LICENSE Version 1.1"), std::string::npos) << key;
    }
}

TEST(UpdateKey, IsThePublicHalfThisBuildWasConfiguredWith) {
    // The file holds the key as raw bytes, while the build's key is base64 text, so the file is
    // encoded before comparing.
    EXPECT_EQ(update_public_key(), base64(read_file(QUIB_EXPECTED_UPDATE_PUB)));
}

TEST(DefaultWindowIcon, IsTheOpaqueMarkAt32) {
    const auto icon = default_window_icon();
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(icon.height, 32);
    // 32 by 32 pixels of four bytes each make 4096. The colour checks below index without bounds
    // checks and rely on this size.
    ASSERT_EQ(icon.pixels.size(), 4096u);
    // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4.
    for (std::size_t i = 3; i < icon.pixels.size(); i += 4) {
        ASSERT_EQ(icon.pixels[i], 255) << "pixel " << i / 4 << " is not opaque";
    }
    auto pixel = [&](int x, int y) {
        // Rows run from the top, 32 pixels each: (16, 30) is pixel 976, at byte 3904.
        const auto at = static_cast<std::size_t>((y * 32 + x) * 4);
        return std::array<int, 3>{icon.pixels[at], icon.pixels[at + 1], icon.pixels[at + 2]};
    };
    // Night-blue ground in the top corner, golden soil along the bottom, the cyan sprout between.
    const auto sky = pixel(1, 1);
    // The colours are held to loose bounds, not exact values, yet swapping red and blue would
    // still fail: the soil needs red above 150 and blue below 100.
    EXPECT_LT(sky[0], 60);
    EXPECT_GT(sky[2], sky[0]);
    const auto soil = pixel(16, 30);
    EXPECT_GT(soil[0], 150);
    EXPECT_GT(soil[1], 100);
    EXPECT_LT(soil[2], 100);
    const auto stem = pixel(15, 18);
    EXPECT_GT(stem[2], 150);
    EXPECT_GT(stem[1], 150);
    EXPECT_LT(stem[0], 120);
}

}  // namespace
}  // namespace quib::config
