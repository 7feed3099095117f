#include "lib/tray_refresh.hpp"

namespace quib::lib {

void refresh_tray(platform::App& app) {
    // The tray subsystem fills this in: it starts the menu's rebuild as a task on the runtime and
    // returns. Until the tray exists there is no menu to rebuild, and every caller already goes
    // through here, so nothing else changes when it arrives.
    (void)app;
}

}  // namespace quib::lib
