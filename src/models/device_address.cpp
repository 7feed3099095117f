#include "models/device_address.hpp"

#include "support/text.hpp"

namespace quib::models {

std::optional<support::Url> parse_device_base(std::string_view base) {
    if (base.empty() || base.front() == '-' || support::has_control_character(base)) return std::nullopt;
    auto url = support::parse_url(base);
    if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
    if (!url->host || url->host->empty()) return std::nullopt;
    return url;
}

}  // namespace quib::models
