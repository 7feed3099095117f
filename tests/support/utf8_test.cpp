// The one UTF-8 decoder and encoder, and the two ways readers treat what is ill-formed: refusing
// the whole text, or one U+FFFD for each maximal ill-formed part.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/utf8.hpp"

namespace quib::support {
namespace {

// Expected texts below join one of these for each ill-formed part.
const std::string r = "\xEF\xBF\xBD";   // U+FFFD as UTF-8

TEST(Utf8DecodeAt, ReadsOneScalarOrTheIllFormedPartItStands) {
    // For ill-formed bytes, length is how far a reader must advance before decoding again, so it
    // is at least 1 even when nothing could be read.
    struct Case {
        const char* what;
        std::string bytes;
        char32_t scalar;
        std::size_t length;
        bool well_formed;
    };
    // NUL is built by count, since a literal "\0" would convert to an empty string. The
    // well-formed rows sit at the edges where the encoded length changes and on both sides of the
    // surrogates.
    const Case cases[] = {
        {"ASCII", "A", U'A', 1, true},
        {"NUL", std::string(1, '\0'), 0, 1, true},
        {"smallest of two bytes", "\xC2\x80", 0x80, 2, true},
        {"two bytes", "\xC3\xA9", 0xE9, 2, true},
        {"smallest of three bytes", "\xE0\xA0\x80", 0x800, 3, true},
        {"three bytes", "\xE2\x82\xAC", 0x20AC, 3, true},
        {"just below the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
        {"just above the surrogates", "\xEE\x80\x80", 0xE000, 3, true},
        {"U+FFFF", "\xEF\xBF\xBF", 0xFFFF, 3, true},
        {"smallest astral", "\xF0\x90\x80\x80", 0x10000, 4, true},
        {"astral", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"only the first scalar is read", "\xC3\xA9z", 0xE9, 2, true},
        // Overlong forms: the lead or the second byte fits nothing, so one byte is the part.
        {"overlong \"/\" in two bytes", "\xC0\xAF", 0xFFFD, 1, false},
        {"overlong in two bytes, C1", "\xC1\xBF", 0xFFFD, 1, false},
        {"overlong in three bytes", "\xE0\x80\xAF", 0xFFFD, 1, false},
        {"overlong in four bytes", "\xF0\x80\x80\xAF", 0xFFFD, 1, false},
        // Surrogates and values past U+10FFFF.
        {"first surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
        {"last surrogate", "\xED\xBF\xBF", 0xFFFD, 1, false},
        {"U+110000", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
        {"lead F5", "\xF5\x80\x80\x80", 0xFFFD, 1, false},
        {"five-byte form", "\xF8\x88\x80\x80\x80", 0xFFFD, 1, false},
        {"FF", "\xFF", 0xFFFD, 1, false},
        {"lone continuation byte", "\x80", 0xFFFD, 1, false},
        // Cut short: the part is the lead and the continuation bytes that came.
        {"lead alone", "\xC3", 0xFFFD, 1, false},
        {"three bytes cut at two", "\xE2\x82", 0xFFFD, 2, false},
        {"four bytes cut at three", "\xF0\x9F\x98", 0xFFFD, 3, false},
        {"cut short by ASCII", "\xE2\x82x", 0xFFFD, 2, false},
        {"cut short by another lead", "\xF0\x9F\xC3\xA9", 0xFFFD, 2, false},
    };
    for (const auto& c : cases) {
        const Utf8Step step = decode_utf8_at(c.bytes, 0);
        EXPECT_EQ(step.scalar, c.scalar) << c.what;
        EXPECT_EQ(step.length, c.length) << c.what;
        EXPECT_EQ(step.well_formed, c.well_formed) << c.what;
        // The bytes the step spans are valid text exactly when the step is well formed.
        EXPECT_EQ(is_valid_utf8(c.bytes.substr(0, c.length)), c.well_formed) << c.what;
    }
}

TEST(Utf8Steps, WalkEveryStepWithWhereItBeginsUntilTheVisitSaysStop) {
    // By offset: "a" at 0, a two-byte scalar at 1, a three-byte form cut after two bytes at 3, and
    // "x" at 5.
    const std::string text = "a\xC3\xA9\xE2\x82x";
    struct Seen {
        std::size_t at;
        char32_t scalar;
        bool well_formed;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    // This visitor returns nothing, so the walk goes on to the end, past the ill-formed part.
    for_each_utf8_step(text, [&](const Utf8Step& step, std::size_t at) { seen.push_back({at, step.scalar, step.well_formed}); });
    EXPECT_EQ(seen, (std::vector<Seen>{{0, U'a', true}, {1, 0xE9, true}, {3, 0xFFFD, false}, {5, U'x', true}}));

    // The same vector is used again, so the first walk's steps must go before the count below.
    seen.clear();
    for_each_utf8_step(text, [&](const Utf8Step& step, std::size_t at) {
        seen.push_back({at, step.scalar, step.well_formed});
        // Returning false stops the walk after the current step. The ill-formed step at 3 is
        // recorded before it stops, so three steps are seen and "x" is not.
        return step.well_formed;
    });
    EXPECT_EQ(seen.size(), 3u);
}

TEST(Utf8Text, RefusedWholeOrEachIllFormedPartReplaced) {
    // The scalar count includes replacements: "a", a bad byte and "b" make 3.
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
        std::size_t scalars;
    };
    // Some literals are split, as in "a\xFF" "b", because a hex escape takes every hex digit after
    // it and would swallow the "b". The split before "x" is not needed for that, as "x" is no hex
    // digit.
    const Case cases[] = {
        {"", true, "", 0},
        {"plain /usr/bin", true, "plain /usr/bin", 14},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xF0\x9F\x98\x80", 6},
        {"a\xFF" "b", false, "a" + r + "b", 3},
        {"\xC0\xAF", false, r + r, 2},                     // overlong lead, then a lone continuation
        {"\xE2\x82", false, r, 1},                         // cut short at the end: one replacement
        {"\xE2\x82" "x", false, r + "x", 2},
        {"\xED\xA0\x80", false, r + r + r, 3},             // a surrogate: the second byte is out of range
        {"\xED\xA0\xBD\xED\xB8\x80", false, r + r + r + r + r + r, 6},   // a surrogate pair written as two
        {"\xF4\x90\x80\x80", false, r + r + r + r, 4},     // past U+10FFFF
        {"\xF0\x9F\x98", false, r, 1},
        {"\x80\x80", false, r + r, 2},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", false, r + "\xF0\x9F\x98\x80", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
        EXPECT_EQ(utf8_scalar_count(c.in), c.scalars) << c.in;
        // The scalars come with the same replacement as the text.
        const std::u32string scalars = decode_utf8_lossy(c.in);
        // Encoding the decoded scalars again must give the lossy text, which ties the two decoders
        // and the encoder together.
        std::string encoded;
        for (const char32_t s : scalars) append_utf8(encoded, s);
        EXPECT_EQ(encoded, c.lossy) << c.in;
        EXPECT_EQ(scalars.size(), c.scalars) << c.in;
    }
}

TEST(Utf8Check, PieceByPieceAgreesWithTheWholeWhereverTheCutsFall) {
    // The texts include forms that go wrong only at a later byte or at the end, where a checker
    // fed in pieces must remember what came before.
    const std::string texts[] = {
        "", "plain", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC", "a\xFF" "b", "\xC0\xAF", "\xE2\x82", "\xE2\x82" "x",
        "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF0\x9F\x98", "\x80\x80", "\xF0\x9F\x98\xF0\x9F\x98\x80",
        "\xE0\x80\x80", "x\xF0\x9F\x98\x80\x80", "\xC3",
    };
    for (const auto& text : texts) {
        const bool whole = is_valid_utf8(text);
        // Both cuts run from 0 to the size, so pieces may be empty. A two-byte text is split six
        // ways: (0,0), (0,1), (0,2), (1,1), (1,2) and (2,2).
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            for (std::size_t second = cut; second <= text.size(); ++second) {
                // A check carries its state from one add to the next, so each split needs a new
                // one.
                Utf8Check check;
                check.add(std::string_view(text).substr(0, cut));
                check.add(std::string_view(text).substr(cut, second - cut));
                check.add(std::string_view(text).substr(second));
                // Only finish can tell that the text ended inside a sequence: a lone "\xC3" might
                // still have been completed by a later piece.
                EXPECT_EQ(check.finish(), whole) << text << " cut at " << cut << " and " << second;
            }
        }
        Utf8Check bytes;
        // The view points at the loop's own copy of the byte, which lives just until the next
        // turn.
        for (const char c : text) bytes.add(std::string_view(&c, 1));
        EXPECT_EQ(bytes.finish(), whole) << text << " byte by byte";
    }
}

TEST(Utf8Encode, WritesEachLengthAndReadsBackTheSameScalar) {
    struct Case {
        char32_t scalar;
        std::string bytes;
    };
    // These are the first and last scalars of each encoded length: 0 and 0x7F for one byte, 0x80
    // and 0x7FF for two, 0x800 and 0xFFFF for three, 0x10000 and 0x10FFFF for four. U+FFFD also
    // checks the constant the other tests rely on.
    const Case cases[] = {
        {0, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, r},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        // Starting with "x" shows that the encoder appends and leaves what was there.
        std::string out = "x";
        append_utf8(out, c.scalar);
        EXPECT_EQ(out, "x" + c.bytes) << static_cast<unsigned>(c.scalar);
        const Utf8Step back = decode_utf8_at(c.bytes, 0);
        EXPECT_TRUE(back.well_formed) << static_cast<unsigned>(c.scalar);
        EXPECT_EQ(back.scalar, c.scalar);
        // The step must span all the bytes, so none is left over for a reader to meet as a stray
        // continuation.
        EXPECT_EQ(back.length, c.bytes.size());
    }
}

TEST(Utf8Encode, ALoneSurrogateKeepsItsThreeBytesWhichNoValidTextHolds) {
    std::string out;
    // The encoder neither refuses nor replaces a surrogate: 0xD800 splits into the bits 1101,
    // 100000 and 000000, giving ED A0 80. A caller that needs valid text must deal with surrogates
    // before appending.
    append_utf8(out, 0xD800);
    EXPECT_EQ(out, "\xED\xA0\x80");
    EXPECT_FALSE(is_valid_utf8(out));
}

TEST(Utf8ContinuationByte, OnlyTenXXXXXX) {
    // The top two bits must be 10, which is 0x80 to 0xBF. The refused values below include both
    // neighbours, 0x7F and 0xC0. The loop variable stays unsigned so that a failure prints a
    // number and not a raw byte.
    for (const unsigned b : {0x80u, 0x9Fu, 0xBFu}) EXPECT_TRUE(is_utf8_continuation_byte(static_cast<char>(b))) << b;
    for (const unsigned b : {0x00u, 0x7Fu, 0xC0u, 0xC2u, 0xFFu})
        EXPECT_FALSE(is_utf8_continuation_byte(static_cast<char>(b))) << b;
}

}  // namespace
}  // namespace quib::support
