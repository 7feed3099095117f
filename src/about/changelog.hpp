#pragma once
// The launcher's changelog (CHANGELOG.md at the top of the source tree), compiled in as plain text.

#include <string_view>

namespace quib::about {

std::string_view embedded_changelog();

}  // namespace quib::about
