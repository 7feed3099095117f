/*
 * Follows a response body on its way to UTF-8 text, first in steps and then as a whole.
 * content_type_charset takes the charset out of a content type, encoding_for_label maps such a
 * label to the name of an encoding, and decode_body_text combines a byte order mark, the content
 * type and the bytes. Each test walks a table of inputs with their expected results, where
 * std::nullopt stands for a missing content type or for no answer.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/text_encoding.hpp"
#include "support/utf8.hpp"

namespace quib::support {
namespace {

TEST(EncodingLabels, AreMatchedAsTheStandardMatchesThem) {
    struct Case {
        const char* label;
        std::optional<std::string_view> encoding;
    };
    // Many labels share one encoding, so latin1, ISO-8859-1 and us-ascii all give windows-1252.
    // Case and white space around a label are ignored, but a space inside it, as in "utf 8", makes
    // it unknown.
    const Case cases[] = {
        {"utf-8", "UTF-8"},
        {" \t UTF8\r\n\f", "UTF-8"},
        {"unicode-1-1-utf-8", "UTF-8"},
        {"latin1", "windows-1252"},
        {"ISO-8859-1", "windows-1252"},
        {"us-ascii", "windows-1252"},
        {"iso-8859-9", "windows-1254"},
        {"tis-620", "windows-874"},
        {"utf-16", "UTF-16LE"},
        {"UTF-16LE", "UTF-16LE"},
        {"unicodefffe", "UTF-16BE"},
        {"koi8-ru", "KOI8-U"},
        {"gb2312", "GBK"},
        {"sjis", "Shift_JIS"},
        {"iso-2022-kr", "replacement"},
        {"x-user-defined", "x-user-defined"},
        {"utf-32", std::nullopt},
        {"utf 8", std::nullopt},
        {"latin-1", std::nullopt},
        {"", std::nullopt},
        {"\xC4\xB1so-8859-1", std::nullopt},   // a dotless i is no "i"
    };
    for (const auto& c : cases) EXPECT_EQ(encoding_for_label(c.label), c.encoding) << c.label;
}

TEST(EncodingLabels, TheCharsetOfAContentTypeIsReadAsMimeTypesAreRead) {
    struct Case {
        const char* content_type;
        // The value comes back as written, so Latin1 keeps its capital; folding case is left to
        // the label lookup.
        std::optional<std::string> charset;
    };
    // A type that does not parse, such as "text" without a slash, yields no charset even when a
    // well-formed parameter follows. Semicolons inside quotes do not end a parameter, and the
    // first charset with a value wins.
    const Case cases[] = {
        {"application/json; charset=utf-16le", "utf-16le"},
        {"  Text/Plain ;CHARSET=Latin1  ", "Latin1"},
        {"text/plain; charset=\"utf-8\"", "utf-8"},
        {"text/plain; charset=\"ut\\f-8", "utf-8"},          // an unclosed quote ends with the value
        {"text/plain; charset=; charset=koi8-r", "koi8-r"},   // an empty value is passed over
        {"text/plain; charset=utf-8; charset=koi8-r", "utf-8"},
        {"text/plain; foo=\"a;b\"; charset=big5", "big5"},
        {"text/plain; charset = utf-8", std::nullopt},        // the name is "charset " and no token
        {"text/plain", std::nullopt},
        {"text; charset=utf-8", std::nullopt},
        {"/plain; charset=utf-8", std::nullopt},
        {"te xt/plain; charset=utf-8", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_charset(c.content_type), c.charset) << c.content_type;
}

TEST(BodyText, IsDecodedByByteOrderMarkThenCharsetThenAsUtf8) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        // UTF-16 bodies contain NUL bytes, so those rows use the s suffix, which keeps the
        // literal's full length.
        std::string bytes;
        std::optional<std::string_view> content_type;
        std::string text;
    };
    // In the lone surrogate row the bytes pair up as D800, 0041 and a single 42, which gives a
    // replacement character, an A and another replacement character. Some literals are split, as
    // in "\x82" "c", because a hex escape takes in every hex digit that follows it. Unknown labels
    // and content types that do not parse fall back to UTF-8.
    const Case cases[] = {
        {"no content type", "caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
        {"utf-16le without a mark", "{\0\xE9\0}\0"s, "application/json; charset=utf-16le", "{\xC3\xA9}"},
        {"utf-16le with its mark", "\xFF\xFE{\0}\0"s, "application/json; charset=utf-16le", "{}"},
        {"a UTF-16BE mark over a utf-16le charset", "\xFE\xFF\0{\0}"s, "text/plain; charset=utf-16le", "{}"},
        {"a UTF-8 mark over a latin1 charset", "\xEF\xBB\xBF\xC3\xA9", "text/plain; charset=latin1", "\xC3\xA9"},
        {"a UTF-8 mark alone", "\xEF\xBB\xBF", std::nullopt, ""},
        {"utf-16 with a lone surrogate and an odd byte", "\x00\xD8\x41\x00\x42"s, "text/plain; charset=utf-16",
         "\xEF\xBF\xBD" "A\xEF\xBF\xBD"},
        {"utf-16be surrogate pair", "\xD8\x3D\xDE\x00"s, "text/plain; charset=utf-16be", "\xF0\x9F\x98\x80"},
        {"unknown label", "caf\xC3\xA9", "text/plain; charset=x-nope", "caf\xC3\xA9"},
        {"content type that does not parse", "caf\xC3\xA9", "nonsense; charset=latin1", "caf\xC3\xA9"},
        {"malformed UTF-8", "a\xFF" "b\xE2\x82" "c\xF0\x9F", "application/json", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD"},
        {"latin1 is windows-1252", "caf\xE9 \x80 \x81", "text/plain; charset=iso-8859-1", "caf\xC3\xA9 \xE2\x82\xAC \xC2\x81"},
        {"windows-1250", "\x8A\x9D", "text/plain; charset=windows-1250", "\xC5\xA0\xC5\xA5"},
        {"koi8-r", "\xF0\xD2\xC9", "text/plain; charset=koi8-r", "\xD0\x9F\xD1\x80\xD0\xB8"},
        {"iso-8859-3 gap", "a\xA5" "b", "text/plain; charset=iso-8859-3", "a\xEF\xBF\xBD" "b"},
        {"shift_jis", "\x82\xA0", "text/plain; charset=shift_jis", "\xE3\x81\x82"},
        {"shift_jis cut short", "a\x82", "text/plain; charset=shift_jis", "a\xEF\xBF\xBD"},
        {"x-user-defined", "a\x80\xFF", "text/plain; charset=x-user-defined", "a\xEF\x9E\x80\xEF\x9F\xBF"},
        {"replacement", "anything", "text/plain; charset=iso-2022-kr", "\xEF\xBF\xBD"},
        {"replacement of nothing", "", "text/plain; charset=iso-2022-kr", ""},
    };
    for (const auto& c : cases) {
        const auto text = decode_body_text(c.bytes, c.content_type);
        EXPECT_EQ(text, c.text) << c.what;
        // Checked apart from the expected text, so that a row whose own expectation is malformed
        // fails too.
        EXPECT_TRUE(is_valid_utf8(text)) << c.what;
    }
}

}  // namespace
}  // namespace quib::support
