#include "core/launcher_home.hpp"

#include <cstdlib>
#include <string_view>

#include "support/text.hpp"
#include "support/utf8.hpp"

namespace quib::core {

std::optional<std::string> launcher_home_from(const char* value) {
    if (!value) return std::nullopt;
    const std::string_view text(value);
    if (!support::is_valid_utf8(text)) return std::nullopt;
    if (support::trim_unicode_space(text).empty()) return std::nullopt;
    // Only the test for emptiness is trimmed: the home itself is used exactly as given.
    return std::string(text);
}

std::optional<std::string> launcher_home() { return launcher_home_from(std::getenv("QUIB_LAUNCHER_HOME")); }

}  // namespace quib::core
