#include "platform/icon_image.hpp"

#include <cstring>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/gobject_ptr.hpp"

namespace quib::platform {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};

}  // namespace

bool has_png_signature(std::string_view bytes) { return bytes.starts_with(kPngSignature); }

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_dimensions(std::string_view bytes) {
    // Signature, then the first chunk: length 13, type "IHDR", width and height (big-endian).
    if (!has_png_signature(bytes) || bytes.size() < 24) return std::nullopt;
    if (read_be32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    return std::pair{read_be32(bytes, 16), read_be32(bytes, 20)};
}

std::optional<RgbaImage> decode_icon_png(std::string_view bytes) {
    // The size is judged from the header before anything is decoded, so a small file that claims a
    // huge picture never makes the decoder allocate for it.
    const auto size = png_dimensions(bytes);
    if (!size || size->first == 0 || size->second == 0 || size->first > kMaxIconSide || size->second > kMaxIconSide)
        return std::nullopt;

    GError* raw_error = nullptr;
    // Only the PNG loader: no other format's decoder ever sees bytes from the network.
    auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", &raw_error));
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (!loader) return std::nullopt;
    const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                                 bytes.size(), &raw_error);
    error.reset(raw_error);
    raw_error = nullptr;
    // A failed write closes the loader itself; after a good one it must be closed by us, and only
    // then is the picture complete.
    if (!written) return std::nullopt;
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw_error);
    error.reset(raw_error);
    if (!closed) return std::nullopt;

    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());   // owned by the loader
    if (!decoded || gdk_pixbuf_get_colorspace(decoded) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(decoded) != 8)
        return std::nullopt;
    // Pixbufs hold straight (not premultiplied) alpha already; add an opaque one where there is none.
    auto rgba = adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    if (!rgba || gdk_pixbuf_get_n_channels(rgba.get()) != 4) return std::nullopt;

    RgbaImage image;
    image.width = gdk_pixbuf_get_width(rgba.get());
    image.height = gdk_pixbuf_get_height(rgba.get());
    if (image.width <= 0 || image.height <= 0 || static_cast<std::uint32_t>(image.width) != size->first ||
        static_cast<std::uint32_t>(image.height) != size->second)
        return std::nullopt;
    const auto row_bytes = static_cast<std::size_t>(image.width) * 4;
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    image.pixels.resize(row_bytes * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(image.pixels.data() + row_bytes * static_cast<std::size_t>(y),
                    pixels + stride * static_cast<std::size_t>(y), row_bytes);
    }
    return image;
}

}  // namespace quib::platform
