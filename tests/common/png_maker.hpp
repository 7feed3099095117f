#pragma once
// Pictures made in the test with gdk-pixbuf's own encoders, so each test states its picture.

#include <cstdint>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace quib::test {

// A width x height picture in `format` ("png", "jpeg"); pixel (x, y) is red x, green y, blue 7 and
// alpha 200 (or opaque without alpha). Empty on failure.
inline std::string make_picture(int width, int height, bool alpha = true, const char* format = "png") {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    if (!pixbuf) return {};
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            guchar* p = pixels + y * stride + x * channels;
            p[0] = static_cast<guchar>(x);
            p[1] = static_cast<guchar>(y);
            p[2] = 7;
            if (alpha) p[3] = 200;
        }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    std::string bytes;
    if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr)) bytes.assign(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

}  // namespace quib::test
