#include "platform/own_page_view.hpp"

namespace quib::platform {
namespace {

constexpr const char* kOwnPageMark = "quib-own-page-view";

}  // namespace

void settle_own_page_view(WebKitWebView* view) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void mark_own_page_view(WebKitWebView* view) { g_object_set_data(G_OBJECT(view), kOwnPageMark, GINT_TO_POINTER(1)); }

bool is_own_page_view(WebKitWebView* view) {
    return view && g_object_get_data(G_OBJECT(view), kOwnPageMark) != nullptr;
}

}  // namespace quib::platform
