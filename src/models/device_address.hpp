#pragma once
// A Kemro's base address as the launcher accepts it, for the probe's request and for the address it
// hands the engine to save: an http or https URL with a host, written without control characters
// and not beginning with "-" (which the engine would read as an option). Pure.

#include <optional>
#include <string_view>

#include "support/url.hpp"

namespace quib::models {

// The parsed address, or nothing when `base` is not one the launcher uses.
std::optional<support::Url> parse_device_base(std::string_view base);

}  // namespace quib::models
