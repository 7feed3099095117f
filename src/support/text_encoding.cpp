/*
 * Turns the bytes of a text body into UTF-8. A body starts in decode_body_text, where a byte-order
 * mark settles the encoding at once; failing that, content_type_charset pulls the charset out of
 * the header and encoding_for_label maps it to an encoding name. decode_as then branches on that
 * name, to one of the decoders written here or to iconv through the converter table. The two
 * constant tables are tied together by exact, case-sensitive encoding names, and no state is kept
 * between calls.
 */
#include "support/text_encoding.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <memory>

#include "support/utf16.hpp"
#include "support/utf8.hpp"

namespace quib::support {
namespace {

// One row of the label table. Labels must be stored in lower case, because the lookup lowers only
// the caller's text. The encoding must be spelled exactly as decode_as or a Converter row compares
// it; a name that matches neither ends up decoded as UTF-8.
struct Label {
    std::string_view label;
    std::string_view encoding;
};

// Every label of the standard and the encoding it names.
constexpr auto kLabels = std::to_array<Label>({
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"}, {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"}, {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"}, {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"}, {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"}, {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"}, {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"}, {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"}, {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"}, {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"}, {"ks_c_5601-1989", "EUC-KR"}, {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"}, {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"}, {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
});

// One row from encoding name to iconv name. Several encodings may share a converter, as ISO-8859-8
// and ISO-8859-8-I do, since they differ in text direction and not in what the bytes mean. The
// iconv name is a C string because iconv_open needs a terminating NUL.
struct Converter {
    std::string_view encoding;
    const char* iconv_name;
};

// The C library's converter for each legacy encoding. Where the standard's decoder is a superset of
// the encoding its name suggests, the converter is that superset: EUC-KR is Windows code page 949,
// Shift_JIS is Windows-31J, GBK is decoded as gb18030 and Big5 with the Hong Kong additions.
constexpr auto kConverters = std::to_array<Converter>({
    {"IBM866", "IBM866"}, {"ISO-8859-2", "ISO-8859-2"}, {"ISO-8859-3", "ISO-8859-3"}, {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"}, {"ISO-8859-6", "ISO-8859-6"}, {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"}, {"ISO-8859-8-I", "ISO-8859-8"}, {"ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-13", "ISO-8859-13"}, {"ISO-8859-14", "ISO-8859-14"}, {"ISO-8859-15", "ISO-8859-15"},
    {"ISO-8859-16", "ISO-8859-16"}, {"KOI8-R", "KOI8-R"}, {"KOI8-U", "KOI8-RU"}, {"macintosh", "MACINTOSH"},
    {"windows-874", "CP874"}, {"windows-1250", "CP1250"}, {"windows-1251", "CP1251"},
    {"windows-1252", "CP1252"}, {"windows-1253", "CP1253"}, {"windows-1254", "CP1254"},
    {"windows-1255", "CP1255"}, {"windows-1256", "CP1256"}, {"windows-1257", "CP1257"},
    {"windows-1258", "CP1258"}, {"x-mac-cyrillic", "MAC-CYRILLIC"}, {"GBK", "GB18030"}, {"gb18030", "GB18030"},
    {"Big5", "BIG5-HKSCS"}, {"EUC-JP", "EUC-JP"}, {"ISO-2022-JP", "ISO-2022-JP"}, {"Shift_JIS", "CP932"},
    {"EUC-KR", "CP949"},
});

// The set for trimming labels. It has the form feed, which the HTTP set below lacks, so the two
// are not interchangeable.
bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_http_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Done by hand so that the result does not depend on the process locale, and bytes from 0x80 pass
// through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The characters HTTP allows in a token: ASCII letters, digits and the punctuation listed.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // The view's length leaves out the literal's terminating NUL, so a NUL byte is not found here,
    // whereas strchr would match it.
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The check for empty is needed because all_of is true for an empty range.
bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

// Tab, the visible ASCII characters, the space, and every byte from 0x80 (a header value's bytes
// stand for the code points of the same number).
bool is_quoted_string_char(char c) {
    // Plain char may be signed: without the cast a byte such as 0xE9 would compare as negative and
    // be refused.
    const auto b = static_cast<unsigned char>(c);
    return b == 0x09 || (b >= 0x20 && b != 0x7F);
}

// Returns a view into the caller's buffer, so it is valid only as long as that buffer; text made
// only of space gives an empty view.
std::string_view trim_http_space(std::string_view text) {
    while (!text.empty() && is_http_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_http_space(text.back())) text.remove_suffix(1);
    return text;
}

// Reads two bytes per unit and holds a lead surrogate back until the next unit shows whether it is
// paired. For example, the little-endian bytes 3D D8 00 DE are the units D83D and DE00, which join
// to U+1F600.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    std::optional<char16_t> lead_surrogate;
    std::size_t i = 0;
    // Written as i + 1 < size so that an empty input does not wrap below zero; with 5 bytes the
    // loop stops at i = 4, leaving one byte for the check after it.
    for (; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        const auto unit = static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
        if (lead_surrogate) {
            const char16_t lead = *lead_surrogate;
            // Cleared before the unit is judged, since that unit may itself be a lead. D83D D83D
            // DE00 thus gives one U+FFFD and then U+1F600.
            lead_surrogate.reset();
            if (is_trail_surrogate(unit)) {
                append_utf8(out, join_surrogates(lead, unit));
                continue;
            }
            // A lead surrogate alone; the unit after it counts on its own.
            append_utf8(out, kReplacementCharacter);
        }
        if (is_lead_surrogate(unit)) lead_surrogate = unit;
        else if (is_trail_surrogate(unit)) append_utf8(out, kReplacementCharacter);
        else append_utf8(out, unit);
    }
    // A byte left over or a lead surrogate at the end is one error between them.
    if (lead_surrogate || i < bytes.size()) append_utf8(out, kReplacementCharacter);
    return out;
}

// Maps ASCII to itself and 0x80 to 0xFF onto the private-use range U+F780 to U+F7FF, so no byte
// can fail. Each of those code points takes three bytes in UTF-8, hence the reserve of three times
// the input.
std::string decode_user_defined(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{0xF780} + (b - 0x80));
    }
    return out;
}

struct IconvClose {
    void operator()(void* handle) const noexcept { ::iconv_close(static_cast<iconv_t>(handle)); }
};

// Runs the whole input through one iconv handle, a buffer at a time, and repairs errors itself,
// because iconv stops at the first sequence it cannot convert. `windows_code_page` selects the C1
// rule for bytes the code page leaves undefined.
std::string decode_with_iconv(std::string_view bytes, const char* from, bool windows_code_page) {
    const iconv_t opened = ::iconv_open("UTF-8", from);
    // A C library without that converter: what is plainly ASCII stays, the rest cannot be read.
    if (opened == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(bytes);
    // Takes ownership only after the failure check, so iconv_close is never given the error value;
    // from here on the handle is closed on every way out, also when an append throws.
    const std::unique_ptr<void, IconvClose> handle(opened);

    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    char buffer[4096];
    char* in = const_cast<char*>(bytes.data());   // iconv takes char**, never writes through it
    std::size_t in_left = bytes.size();
    // Appends only the part of the buffer that iconv filled, from its start up to where the output
    // pointer was left.
    const auto flush = [&](char* out_end) { out.append(buffer, static_cast<std::size_t>(out_end - buffer)); };
    while (in_left > 0) {
        char* out_at = buffer;
        std::size_t out_left = sizeof buffer;
        // iconv moves all four arguments forward, so after an error `in` stands at the sequence
        // that failed and what was converted before it is already in the buffer. That output has
        // to be flushed before the error is handled, or the replacement would land ahead of it.
        const std::size_t done = ::iconv(opened, &in, &in_left, &out_at, &out_left);
        flush(out_at);
        if (done != static_cast<std::size_t>(-1)) break;
        // The buffer was full, not the input bad: it has just been flushed, and the next round
        // starts with an empty one at the same input position.
        if (errno == E2BIG) continue;
        if (errno == EINVAL) {   // a sequence cut off by the end of the body
            // However many bytes the cut-off sequence has, they become a single U+FFFD.
            append_utf8(out, kReplacementCharacter);
            in_left = 0;
            break;
        }
        // EILSEQ (or anything else): one byte that does not decode.
        const auto b = static_cast<unsigned char>(*in);
        // In windows-1252, byte 0x81 has no character and becomes U+0081; in an encoding outside
        // the windows-* group, a refused 0x81 becomes U+FFFD.
        if (windows_code_page && b >= 0x80 && b <= 0x9F) append_utf8(out, b);
        else append_utf8(out, kReplacementCharacter);
        // Skipping exactly one byte guarantees progress, so the loop ends, and lets a valid
        // character that begins at the next byte still be read.
        ++in;
        --in_left;
    }
    // A stateful encoding may still hold something back.
    char* out_at = buffer;
    // A null input asks iconv to write out what it holds and return to its initial state. Without
    // this call the last character of such an encoding could be lost.
    std::size_t out_left = sizeof buffer;
    ::iconv(opened, nullptr, nullptr, &out_at, &out_left);
    flush(out_at);
    // The converter's own output is UTF-8; this only guards the promise made to the callers.
    return utf8_lossy(out);
}

}  // namespace

// Trims, lowers and then searches the table row by row. The view returned points into the constant
// table, not into `label`, so it stays valid after the label is gone. For example, " Latin1 "
// gives "windows-1252".
std::optional<std::string_view> encoding_for_label(std::string_view label) {
    while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
    std::string lower(label);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    for (const auto& entry : kLabels) {
        if (entry.label == lower) return entry.encoding;
    }
    return std::nullopt;
}

// Walks the value once with a single cursor, `at`, which the collect helper moves. For example,
// `text/html; charset="utf-8"` gives the type "text", the subtype "html" and the charset utf-8
// without its quotes. The charset comes back as written, neither lowered nor checked against the
// known labels.
std::optional<std::string> content_type_charset(std::string_view content_type) {
    const std::string_view input = trim_http_space(content_type);
    std::size_t at = 0;
    // Takes everything up to the first stop character or the end and leaves `at` on that stop, so
    // callers step over the delimiter themselves.
    const auto collect = [&](std::string_view stops) {
        const std::size_t start = at;
        while (at < input.size() && stops.find(input[at]) == std::string_view::npos) ++at;
        return input.substr(start, at - start);
    };
    const std::string_view type = collect("/");
    // Reaching the end here means there was no slash, so the value is not a MIME type.
    if (!is_token(type) || at >= input.size()) return std::nullopt;
    ++at;
    std::string_view subtype = collect(";");
    while (!subtype.empty() && is_http_space(subtype.back())) subtype.remove_suffix(1);
    // An empty subtype, as in "text/", fails here too, and so does one with a space inside it.
    if (!is_token(subtype)) return std::nullopt;

    std::optional<std::string> charset;
    bool charset_seen = false;   // the first well-formed charset parameter is the one
    // At the top of each round `at` stands on a ";" or at the end. Every `continue` below must
    // keep to that, or the step over the ";" would swallow a character of the next parameter.
    while (at < input.size()) {
        ++at;   // the ";"
        while (at < input.size() && is_http_space(input[at])) ++at;
        // The name is not trimmed at its end, so "charset =gbk" names "charset " with a space and
        // is passed over.
        std::string name(collect(";="));
        std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
        if (at < input.size()) {
            // A parameter without "=" is skipped, with `at` left on its ";" for the next round.
            if (input[at] == ';') continue;
            ++at;   // the "="
        }
        // Nothing follows the "=", so this parameter is dropped, while a charset found earlier is
        // still returned.
        if (at >= input.size()) break;
        std::string value;
        if (input[at] == '"') {
            ++at;
            for (;;) {
                // A ";" is no stop inside quotes, so it belongs to the value. A quoted value that
                // is never closed keeps what was read up to the end.
                value += collect("\"\\");
                if (at >= input.size()) break;
                const char quote_or_backslash = input[at++];
                if (quote_or_backslash == '\\') {
                    if (at >= input.size()) {
                        // A backslash with nothing after it stands for itself; anywhere else it is
                        // dropped and the character after it is taken literally.
                        value += '\\';
                        break;
                    }
                    value += input[at++];
                } else {
                    break;
                }
            }
            // Discards whatever stands between the closing quote and the next ";".
            collect(";");
        } else {
            std::string_view bare = collect(";");
            while (!bare.empty() && is_http_space(bare.back())) bare.remove_suffix(1);
            // An empty bare value is ignored, so a later charset can still count; an empty quoted
            // value is accepted and returned as an empty string.
            if (bare.empty()) continue;
            value = bare;
        }
        if (name == "charset" && !charset_seen && is_token(name) &&
            std::all_of(value.begin(), value.end(), is_quoted_string_char)) {
            // Only a value that passes the check marks the charset as seen, so a malformed one
            // does not block a later good one. With `charset=gbk;charset=utf-8` the result is gbk.
            charset = std::move(value);
            charset_seen = true;
        }
    }
    return charset;
}

// Compares names exactly, so pass what encoding_for_label returns and not a raw label: "utf8" or
// "latin1" would match nothing and be read as UTF-8.
std::string decode_as(std::string_view bytes, std::string_view encoding) {
    if (encoding == "UTF-8") return utf8_lossy(bytes);
    if (encoding == "UTF-16LE") return decode_utf16(bytes, false);
    if (encoding == "UTF-16BE") return decode_utf16(bytes, true);
    if (encoding == "x-user-defined") return decode_user_defined(bytes);
    // These encodings are not decoded at all: a body of any length becomes one U+FFFD, and an
    // empty body stays empty.
    if (encoding == "replacement") {
        std::string out;
        if (!bytes.empty()) append_utf8(out, kReplacementCharacter);
        return out;
    }
    for (const auto& converter : kConverters) {
        if (converter.encoding == encoding)
            return decode_with_iconv(bytes, converter.iconv_name, encoding.starts_with("windows-"));
    }
    // Reached only by a name that neither the branches above nor the converter table knows.
    return utf8_lossy(bytes);
}

std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
    // The marks are tested before the header is looked at, and cut off so that no U+FEFF reaches
    // the text. The bytes EF BB BF 68 69 give "hi" even when the header says charset=gbk.
    if (bytes.starts_with("\xEF\xBB\xBF")) return decode_as(bytes.substr(3), "UTF-8");
    if (bytes.starts_with("\xFE\xFF")) return decode_as(bytes.substr(2), "UTF-16BE");
    if (bytes.starts_with("\xFF\xFE")) return decode_as(bytes.substr(2), "UTF-16LE");
    std::optional<std::string_view> encoding;
    std::optional<std::string> charset;
    if (content_type) charset = content_type_charset(*content_type);
    if (charset) encoding = encoding_for_label(*charset);
    // A missing header, an unreadable one and an unknown label all leave `encoding` empty, so they
    // meet in this one default.
    return decode_as(bytes, encoding.value_or("UTF-8"));
}

}  // namespace quib::support
