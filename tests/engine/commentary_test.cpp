/*
 * Feeds Commentary more than it may hold and checks what is left: the newest lines, within a bound
 * on their number and a bound on their bytes. It also covers a single line larger than the whole
 * bound, the last words that blank lines pushed out, and the free functions that apply the same
 * bounds to finished lists and cut text between characters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/commentary.hpp"

namespace quib::engine {
namespace {

using Lines = std::vector<std::string>;

std::size_t bytes_of(const Lines& lines) {
    std::size_t bytes = 0;
    for (const auto& line : lines) bytes += line.size();
    return bytes;
}

TEST(Commentary, KeepsTheLastThousandLinesAndAtMostOneMebibyteOfThem) {
    EXPECT_EQ(kCommentaryLines, 1000u);
    EXPECT_EQ(kCommentaryBytes, std::size_t{1} << 20);

    Commentary empty_lines;
    for (int i = 0; i < 1'000'000; ++i) empty_lines.add("");
    EXPECT_EQ(empty_lines.take(), Lines(1000, ""));

    Commentary numbered;
    for (int i = 0; i < 1500; ++i) numbered.add(std::to_string(i));
    const auto kept = numbered.take();
    ASSERT_EQ(kept.size(), 1000u);
    EXPECT_EQ(kept.front(), "500");
    EXPECT_EQ(kept.back(), "1499");

    // 1 KiB lines: 1024 of them fill the mebibyte, so the thousand-line bound decides; 2 KiB lines:
    // 512 of them.
    for (const std::size_t length : {std::size_t{1024}, std::size_t{2048}}) {
        Commentary long_lines;
        for (int i = 0; i < 5000; ++i) long_lines.add(std::string(length, static_cast<char>('a' + i % 26)));
        const auto lines = long_lines.take();
        EXPECT_EQ(lines.size(), std::min<std::size_t>(1000, kCommentaryBytes / length)) << length;
        EXPECT_LE(bytes_of(lines), kCommentaryBytes) << length;
        // The last line added has i = 4999, and 4999 % 26 is 7, so it is all 'h'.
        EXPECT_EQ(lines.back(), std::string(length, static_cast<char>('a' + 4999 % 26))) << length;
    }
}

TEST(Commentary, AGiantLineKeepsItsStartInWholeCharactersAndPushesTheRestOut) {
    Commentary commentary;
    commentary.add("before");
    // "é" is two bytes: the bound falls inside one of them.
    std::string giant = "x";
    while (giant.size() < 3 * kCommentaryBytes) giant += "\xC3\xA9";
    commentary.add(giant);
    const auto lines = commentary.take();
    ASSERT_EQ(lines.size(), 1u);
    // One byte of "x" and then pairs give only odd lengths at character ends; the bound is even,
    // so the longest whole prefix is one byte short of it.
    EXPECT_EQ(lines[0].size(), kCommentaryBytes - 1);
    EXPECT_EQ(lines[0], giant.substr(0, kCommentaryBytes - 1));
}

TEST(Commentary, TheLastWordsBeforeAFloodOfBlankLinesAreKeptApart) {
    Commentary commentary;
    commentary.add("first words");
    commentary.add("Port 8080 is already in use.");
    for (int i = 0; i < 5000; ++i) commentary.add(i % 2 ? "" : " \t ");
    // 5,000 blank lines are five times the line bound, so both worded lines were pushed out; the
    // later of the two is remembered.
    EXPECT_EQ(commentary.take_earlier_words(), "Port 8080 is already in use.");

    Commentary short_one;
    short_one.add("only words");
    EXPECT_EQ(short_one.take_earlier_words(), std::nullopt);   // still in the commentary
}

TEST(Commentary, LinesThatGrewAreBroughtBackWithinTheBoundsNewestKept) {
    const std::string half(kCommentaryBytes / 2, 'h');
    // "b" and one half come to 524,289 bytes; the other half would make 1,048,577, one past the
    // bound, so it goes, and "a" before it goes too.
    EXPECT_EQ(within_commentary_bounds({"a", half, half, "b"}), (Lines{half, "b"}));
    EXPECT_EQ(within_commentary_bounds({"old", std::string(kCommentaryBytes + 5, 'g')}),
              (Lines{std::string(kCommentaryBytes, 'g')}));
    EXPECT_EQ(within_commentary_bounds(Lines(1200, "x")), Lines(1000, "x"));
    EXPECT_EQ(within_commentary_bounds({}), Lines{});
    EXPECT_EQ(whole_characters_within("ab\xC3\xA9", 3), "ab");
    EXPECT_EQ(whole_characters_within("ab\xC3\xA9", 4), "ab\xC3\xA9");
    EXPECT_EQ(whole_characters_within("ab\xC3\xA9", 2), "ab");
}

}  // namespace
}  // namespace quib::engine
