#pragma once
// Text that must be valid UTF-8 (JSON, the engine's settings file) made from bytes that may not be,
// such as a file path: each ill-formed sequence becomes one U+FFFD.

#include <string>
#include <string_view>

namespace quib::support {

// Replaces every maximal ill-formed subsequence by U+FFFD, the way the Unicode Standard recommends.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quib::support
