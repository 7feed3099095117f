#pragma once
// Outside text a sentence must not repeat as it came: a NUL, a right-to-left override and far more
// characters than a quote shows; and the quote a sentence shows instead.

#include <string>

namespace quib::test {

inline const std::string kHostileText = std::string("a\0b", 3) + "\xE2\x80\xAE" + std::string(300, 'x');
inline const std::string kHostileQuoted = "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" + std::string(196, 'x') + "\xE2\x80\xA6";

}  // namespace quib::test
