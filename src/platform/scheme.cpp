// Serves our own pages from the compiled-in asset table under our own URI scheme, with the security
// policy on every HTML page.

#include <string>

#include <libsoup/soup.h>

#include "platform/assets.hpp"
#include "platform/gtk_app.hpp"
#include "platform/own_page_view.hpp"

namespace quib::platform {
namespace {

// A copy of its own, so the handler never points into an application object that is gone.
struct SchemeData {
    AssetTable assets;
    std::string policy;   // the page policy with the script hashes, made once
};

void finish(WebKitURISchemeRequest* request, const void* data, std::size_t size, guint status,
            const char* reason, const std::string& content_type, const std::string* policy) {
    // The bodies live in the program image for its whole run, so the stream need not copy them.
    auto stream = adopt(g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);   // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto* scheme = static_cast<const SchemeData*>(user_data);
    // Our pages go only to the views made for them. The page policy's frame-ancestors says the same,
    // but this WebKit does not hold a page of an application's own scheme to it (an app's page could
    // frame ours): an app's page framing ours gets an empty document here.
    if (!is_own_page_view(webkit_uri_scheme_request_get_web_view(request))) {
        static constexpr std::string_view kRefused;
        finish(request, kRefused.data(), kRefused.size(), 403, "Forbidden", "text/plain", nullptr);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    const EmbeddedAsset* asset = scheme->assets.find(path ? path : "");
    if (!asset) {
        static constexpr std::string_view kNotFound = "Not found\n";
        finish(request, kNotFound.data(), kNotFound.size(), 404, "Not Found", "text/plain", nullptr);
        return;
    }
    std::string type = content_type_for(asset->key, asset->body);
    bool html = is_html_type(type);
    finish(request, asset->body.data(), asset->body.size(), 200, "OK", type, html ? &scheme->policy : nullptr);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AppContext& app_context) {
    std::string scheme(kOwnScheme);
    auto* data = new SchemeData{app_context.assets,
                                compose_csp(app_context.content_security_policy,
                                            app_context.assets.global_script_hashes)};
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, data,
                                           [](gpointer p) { delete static_cast<SchemeData*>(p); });
    // A secure scheme keeps our pages a secure context, so the page APIs behave as on https.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          scheme.c_str());
}

}  // namespace quib::platform
