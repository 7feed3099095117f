// Surrogate pairs, as the UTF-16 body decoder and the settings reader's "\u" escapes join them.

#include <gtest/gtest.h>

#include "support/utf16.hpp"

namespace quib::support {
namespace {

TEST(Surrogates, LeadAndTrailRangesAndWhatAPairStandsFor) {
    // 0xD7FF and 0xE000 are the neighbours just outside the surrogate range.
    for (const char32_t unit : {0xD7FFu, 0xE000u, 0x0041u}) {
        EXPECT_FALSE(is_lead_surrogate(unit)) << static_cast<unsigned>(unit);
        EXPECT_FALSE(is_trail_surrogate(unit)) << static_cast<unsigned>(unit);
    }
    // Both ends of each range are tried, so a bound that is off by one shows.
    for (const char32_t unit : {0xD800u, 0xDBFFu}) {
        EXPECT_TRUE(is_lead_surrogate(unit)) << static_cast<unsigned>(unit);
        EXPECT_FALSE(is_trail_surrogate(unit)) << static_cast<unsigned>(unit);
    }
    for (const char32_t unit : {0xDC00u, 0xDFFFu}) {
        EXPECT_FALSE(is_lead_surrogate(unit)) << static_cast<unsigned>(unit);
        EXPECT_TRUE(is_trail_surrogate(unit)) << static_cast<unsigned>(unit);
    }
    // The lead gives the upper ten bits and the trail the lower ten, above 0x10000: for 0xD83D and
    // 0xDE00, 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    EXPECT_EQ(join_surrogates(0xD800, 0xDC00), 0x10000u);
    EXPECT_EQ(join_surrogates(0xD83D, 0xDE00), 0x1F600u);   // an emoji
    EXPECT_EQ(join_surrogates(0xDBFF, 0xDFFF), 0x10FFFFu);
}

}  // namespace
}  // namespace quib::support
