/*
 * Pins how version texts are read and compared: split_version cuts a text into number and text
 * parts, version_is_newer weighs two versions, and update_of picks what a card row offers. The
 * engine's word comes first in update_of, and the catalogue's version counts only when that word
 * is absent or blank. Mind the order of arguments: version_is_newer takes the installed version
 * first, while a CardRow holds the catalogue's version before the installed one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "social/card_marks.hpp"
#include "social/version_order.hpp"

namespace quib::social {
namespace {

using Parts = std::vector<VersionPart>;

TEST(SplitVersion, CutsAtSeparatorsAndConvertsEachPiece) {
    const std::string huge(300, '9');
    struct Case {
        std::string text;
        Parts parts;
    };
    // Empty pieces are dropped, so "1..2" gives two parts and ".-+" gives none. A piece of digits
    // becomes a number if it fits in 64 bits: 18446744073709551615 is the largest, and one more
    // stays text. Conversion loses leading zeros, so "01" equals "1".
    const Case cases[] = {
        {"1.0.0", {1u, 0u, 0u}},
        {"1.0-rc.1+build", {1u, 0u, "rc", 1u, "build"}},
        {"1..2", {1u, 2u}},
        {".-+", {}},
        {"", {}},
        {"v1", {"v1"}},
        {"01.1", {1u, 1u}},
        {"1.0-RC1", {1u, 0u, "rc1"}},
        {"2.Ä", {2u, "Ä"}},   // only ASCII letters are lowered
        {"18446744073709551615", {18446744073709551615u}},
        {"18446744073709551616", {"18446744073709551616"}},
        {huge, {huge}},
        {" 1", {" 1"}},   // callers trim; a space is part of a piece
    };
    for (const auto& c : cases) EXPECT_EQ(split_version(c.text), c.parts) << c.text;
}

TEST(VersionOrder, DecidesWhetherTheCatalogueMovedPastTheInstalledVersion) {
    const std::string huge(300, '9');
    struct Case {
        std::string installed;
        std::string version;
        bool newer;
    };
    // The results match a shorter side filled up with zeros: "1.0-beta" against "1.0.0" comes down
    // to "beta" against 0, and the number wins. A text without parts, such as "..." or "", makes
    // neither side newer.
    const Case cases[] = {
        {"1.9", "1.10", true},
        {"1.10", "1.9", false},
        {"1.01", "1.1", false},
        {"1.0", "1.0.1", true},
        {"1.0.1", "1.0", false},
        // "1.0" and "1.0.0" are one version, whichever side is longer
        {"1.0", "1.0.0", false},
        {"1.0.0", "1.0", false},
        {"1", "1.0.0.0", false},
        {"1.0", "1.0.0.1", true},
        {"1.0.0.1", "1.0", false},
        {"1", "1.0.0-beta", false},
        {"1.0.0-beta", "1", true},
        {"1.0-beta", "1.0.0", true},
        {"1.0", "1.0-rc1", false},
        {"1.0-beta", "1.0", true},
        {"1.0-RC1", "1.0-rc1", false},
        {"1.0-alpha", "1.0-beta", true},
        {"1.0-beta", "1.0-beta2", true},   // a prefix is older
        {"beta", "1", true},                // a number beats a text
        {"1", "beta", false},
        {"...", "1.0", false},
        {"1.0", "", false},
        {"", "1.0", false},
        {"v1", "v2", true},
        {"1..2", "1.3", true},
        {"1.0-rc.1+build", "1.0", true},
        {"1.0", "1.0-rc.1+build", false},
        {"1", huge, false},                 // too long for a number: a text, older than any number
        {huge, "1", true},
        {"18446744073709551614", "18446744073709551615", true},
    };
    for (const auto& c : cases) EXPECT_EQ(version_is_newer(c.installed, c.version), c.newer) << c.installed << " -> " << c.version;
}

TEST(UpdateRule, OffersWhatTheEngineSaysElseANewerCatalogueVersion) {
    using Opt = std::optional<std::string>;
    struct Case {
        const char* what;
        CardRow row;
        Opt update;
    };
    // Trimming serves the comparison only: " 1.10 " beats "1.9" but is offered with its spaces.
    // Without an engine word, both versions must be present and not blank for anything to be
    // offered.
    const Case cases[] = {
        {"engine's word, untrimmed", {"a", "1.0", "1.0", " 2.0 "}, " 2.0 "},
        {"engine's word without versions", {"a", std::nullopt, std::nullopt, "3"}, "3"},
        {"blank engine word falls through", {"a", "1.1", "1.0", " \t"}, "1.1"},
        {"empty engine word falls through", {"a", "1.0", "1.0", ""}, std::nullopt},
        {"catalogue newer, as sent", {"a", " 1.10 ", "1.9", std::nullopt}, " 1.10 "},
        {"equal after trimming", {"a", " 1.0", "1.0 ", std::nullopt}, std::nullopt},
        {"one version", {"a", "1.0.0", "1.0", std::nullopt}, std::nullopt},
        {"not installed", {"a", "2.0", std::nullopt, std::nullopt}, std::nullopt},
        {"installed blank", {"a", "2.0", "  ", std::nullopt}, std::nullopt},
        {"catalogue blank", {"a", " ", "1.0", std::nullopt}, std::nullopt},
        {"catalogue older", {"a", "0.9", "1.0", std::nullopt}, std::nullopt},
        {"pre-release offered over a release", {"a", "1.0-rc1", "1.0", std::nullopt}, std::nullopt},
        {"unicode spaces trimmed", {"a", "\u00a02.0\u3000", "1.0", std::nullopt}, "\u00a02.0\u3000"},
    };
    for (const auto& c : cases) EXPECT_EQ(update_of(c.row), c.update) << c.what;
}

}  // namespace
}  // namespace quib::social
