#include "platform/own_page_view.hpp"

namespace quib::platform {

void settle_own_page_view(WebKitWebView* view) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace quib::platform
