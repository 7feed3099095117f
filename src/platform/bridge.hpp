#pragma once
// The page-side bridge script (bridge.js, compiled in). The configuration puts it into
// AppContext::bridge_script; the platform injects it into the pages of `main` and `about`.

#include <string_view>

namespace quib::platform {

std::string_view bridge_script_source();

}  // namespace quib::platform
