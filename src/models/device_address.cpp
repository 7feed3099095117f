#include "models/device_address.hpp"

namespace quib::models {
namespace {

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, two bytes in UTF-8). The URL parser
// would quietly drop some of them; the engine would get them as they are.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return true;
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<support::Url> parse_device_base(std::string_view base) {
    if (base.empty() || base.front() == '-' || has_control_character(base)) return std::nullopt;
    auto url = support::parse_url(base);
    if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
    if (!url->host || url->host->empty()) return std::nullopt;
    return url;
}

}  // namespace quib::models
