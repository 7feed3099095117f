#pragma once
// When the tray icon asks the desktop's watcher again to show it (see tray_registration.hpp): 2 s
// after the icon is made, then after 4, 8, 16 and every 30 s while it is not shown; no more once the
// watcher has taken it, and from 2 s again when the watcher lets it go. No timer and no GLib: the
// caller keeps the timer and asks this how long to set it for.

#include <algorithm>
#include <chrono>
#include <optional>

namespace quib::platform {

class TrayRetrySchedule {
public:
    // The pause before the next ask: before the first one, as the icon is made.
    std::chrono::seconds pause() const { return pause_; }

    // An ask has gone out: the pause before the next one, twice the last, at most 30 s.
    std::chrono::seconds asked() {
        pause_ = std::min(pause_ * 2, kLongest);
        return pause_;
    }

    // The watcher took the icon (`taken`) or let it go. The pauses start over; the pause before the
    // next ask, or none while the icon is shown.
    std::optional<std::chrono::seconds> watcher_changed(bool taken) {
        shown_ = taken;
        pause_ = kFirst;
        if (shown_) return std::nullopt;
        return pause_;
    }

    // Whether the watcher took the icon and has not let it go since.
    bool shown() const { return shown_; }

private:
    static constexpr std::chrono::seconds kFirst{2};
    static constexpr std::chrono::seconds kLongest{30};

    std::chrono::seconds pause_ = kFirst;
    bool shown_ = false;
};

}  // namespace quib::platform
