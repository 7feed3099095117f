/*
 * Turns an app id into a window icon in three steps: the manifest is fetched and searched for an
 * address, the address is fetched and decoded, and the picture goes to the main thread. The first
 * two run one after the other on the calling thread and give nothing on failure, which ends the
 * chain, so the window is touched only once a decoded picture is at hand.
 */
#include "catalog/app_media.hpp"

#include <utility>

#include "config/app_context.hpp"
#include "platform/app.hpp"
#include "platform/icon_image.hpp"
#include "support/http_client.hpp"
#include "support/url.hpp"

namespace quib::catalog {

std::optional<std::string> icon_address(std::string_view origin, const nlohmann::json& manifest) {
    if (!manifest.is_object()) return std::nullopt;
    const auto media = manifest.find("media");
    if (media == manifest.end() || !media->is_object()) return std::nullopt;
    const auto icon = media->find("icon");
    // get_ref throws when the value is of another type, so is_string has to be tested first.
    if (icon == media->end() || !icon->is_string()) return std::nullopt;
    const auto& text = icon->get_ref<const std::string&>();
    const std::string address = text.starts_with("http") ? text : std::string(origin) + text;
    // The request goes to the address as the URL parser reads it, and only over http or https.
    const auto url = support::parse_url(address);
    if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
    return url->href();
}

std::optional<platform::RgbaImage> fetch_app_icon(std::string_view origin, std::string_view app_id,
                                                  FetchLimits manifest_limits, FetchLimits icon_limits) {
    const auto manifest = fetch_manifest(origin, app_id, manifest_limits);
    if (!manifest) return std::nullopt;
    const auto address = icon_address(origin, *manifest);
    if (!address) return std::nullopt;

    support::HttpRequest request;
    request.url = *address;
    // The manifest request has a limit of its own, so with the defaults the two requests together
    // may take 20 + 15 = 35 seconds.
    request.time_limit = icon_limits.time_limit;
    request.body_limit = icon_limits.body_limit;
    const auto response = support::http_send(request);
    if (!response || !support::is_success_status(response->status)) return std::nullopt;
    return platform::decode_icon_png(response->body);
}

// The lambda owns the label and the picture but holds `app` by reference, so `app` must still
// exist when the main thread runs it.
void set_window_icon(platform::App& app, std::string window_label, platform::RgbaImage image) {
    // Windows are looked up by label on the main thread itself: the window may have been closed
    // while the picture was on its way.
    app.on_main([&app, label = std::move(window_label), picture = std::move(image)] {
        if (platform::Window* window = app.window(label)) window->set_icon(picture);
    });
}

void fetch_app_media(platform::App& app, std::string window_label, std::string app_id) {
    auto image = fetch_app_icon(config::site_origin(), app_id);
    if (!image) return;
    set_window_icon(app, std::move(window_label), std::move(*image));
}

}  // namespace quib::catalog
