#pragma once
// Icons as PNG files of at most 1024 x 1024 pixels (the catalogue's app icons, the tray's picture),
// turned into the straight RGBA pixels a window or tray icon is made from. Needs no display.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/context.hpp"

namespace quib::platform {

inline constexpr std::uint32_t kMaxIconSide = 1024;

// Whether `bytes` begin with the eight bytes every PNG file begins with.
bool has_png_signature(std::string_view bytes);

// Width and height from the PNG's header chunk (IHDR, which must come first); nothing when the bytes
// are not a PNG with such a header.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_dimensions(std::string_view bytes);

// The picture in straight RGBA (an alpha of 255 added where the file has none); nothing when the
// bytes are not a PNG, a side is 0 or larger than kMaxIconSide, or the PNG decoder refuses them.
std::optional<RgbaImage> decode_icon_png(std::string_view bytes);

}  // namespace quib::platform
