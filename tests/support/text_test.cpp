// Trimming and the control-character rule, read through the shared UTF-8 decoder.

#include <gtest/gtest.h>

#include <string>

#include "support/text.hpp"

namespace quib::support {
namespace {

TEST(TrimUnicodeSpace, DropsWhiteSpaceAtBothEndsAndStopsAtWhatIsNotText) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"  ", ""},
        {" \t\r\n wiki \n", "wiki"},
        {"\xC2\xA0wiki\xE3\x80\x80", "wiki"},             // no-break space, ideographic space
        {"\xE2\x80\x8A" "a b\xE2\x80\xA8", "a b"},        // hair space, line separator
        {"\xC2\x85x\xC2\x85", "x"},                         // NEL is white space
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                 // a zero-width space is not
        {"\xC3\xA9 ", "\xC3\xA9"},                          // a character before the space stays whole
        {" \xA0", "\xA0"},                                  // a lone continuation byte is no space
        {"\xE3\x80 ", "\xE3\x80"},                          // nor is a character cut short
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

TEST(ControlCharacters, CZeroDelAndCOneWrittenAsUtf8) {
    struct Case {
        std::string text;
        bool control;
    };
    const Case cases[] = {
        {"", false},
        {"Qwen2.5-0.5B", false},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", false},
        {"\xC2\xA0", false},                 // U+00A0, just past the C1 controls
        {"a\tb", true},
        {"a\n", true},
        {std::string("a\0b", 3), true},
        {"\x1F", true},
        {"\x7F", true},
        {"\xC2\x80", true},                  // U+0080
        {"\xC2\x85", true},                  // U+0085
        {"\xC2\x9F", true},                  // U+009F
        {"\xE0\xC2\x85", true},              // a C1 control right after a byte that is not UTF-8
        {"\xC2\xC2\x9F", true},
        {"\x80\x85", false},                 // continuation bytes alone are no control character
        {"\xC2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_control_character(c.text), c.control) << c.text;
}

}  // namespace
}  // namespace quib::support
