#pragma once
// The one way every job asks for the tray menu to be rebuilt after a change the tray shows (the
// running apps, a pending launcher update). Callers emit their own events first, then call this.

namespace quib::platform { class App; }

namespace quib::lib {

// Returns at once; whatever the rebuild finds or fails at never reaches the caller. Any thread.
void refresh_tray(platform::App& app);

}  // namespace quib::lib
