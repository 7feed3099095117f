#pragma once
// Text bodies decoded the way browsers decode them (the WHATWG Encoding Standard): the charset of
// the Content-Type picks the encoding by its label, a byte-order mark at the start wins over it,
// and bytes that do not decode become U+FFFD. What comes out is always valid UTF-8.
//
// UTF-8, UTF-16LE, UTF-16BE, x-user-defined and the replacement encoding are decoded here; the
// other encodings the standard names go through the C library's iconv, with two rules of the
// standard laid over it: a byte the converter refuses becomes one U+FFFD (and decoding goes on
// with the next byte), and in the windows-* code pages a byte from 0x80 to 0x9F that the code page
// leaves undefined stands for the C1 control of the same number.

#include <optional>
#include <string>
#include <string_view>

namespace quib::support {

// The name of the encoding `label` stands for ("UTF-8", "windows-1252", "UTF-16LE", ...), as the
// standard matches labels: ASCII white space around it ignored, ASCII letters in any case. None
// for a label the standard does not know.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The "charset" parameter of a Content-Type value read as a MIME type; none when the value does not
// read as a MIME type or has no such parameter.
std::optional<std::string> content_type_charset(std::string_view content_type);

// `bytes` decoded as `encoding` (a name `encoding_for_label` gives), with no byte-order mark looked
// for.
std::string decode_as(std::string_view bytes, std::string_view encoding);

// The text of a response body: a byte-order mark (UTF-8, UTF-16BE, UTF-16LE) decides and is dropped;
// otherwise the charset of `content_type` decides, and UTF-8 when there is none, the Content-Type
// does not read or the charset names no known encoding.
std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace quib::support
