#pragma once
// The indicator library asks the desktop's watcher once to show the icon, when the watcher appears.
// When that one request fails (a watcher that takes its name on the bus before it can answer, or
// one that answers with an error), the library gives up for as long as that watcher stays, and the
// icon never shows. This asks again while the icon is not shown: after 2 s, then 4, 8, 16 and every
// 30 s; it stops once the icon is shown and starts over when the watcher goes away (the pauses are
// TrayRetrySchedule's). Main thread only.

#include <chrono>
#include <string>

#include <glib-object.h>

#include "platform/tray_retry_schedule.hpp"

namespace quib::platform {

class TrayRegistrationRetry {
public:
    // `indicator` is the library's object, which outlives this; `icon_name` the name it was made with.
    TrayRegistrationRetry(GObject* indicator, std::string icon_name);
    TrayRegistrationRetry(const TrayRegistrationRetry&) = delete;
    TrayRegistrationRetry& operator=(const TrayRegistrationRetry&) = delete;
    ~TrayRegistrationRetry();

    // Whether the watcher took the icon and has not gone since.
    bool shown() const { return schedule_.shown(); }

private:
    static gboolean on_timer(gpointer self);
    static void on_connection_changed(GObject* indicator, gboolean connected, gpointer self);
    void start_timer(std::chrono::seconds pause);
    void stop();

    GObject* indicator_;
    std::string icon_name_;
    guint timer_ = 0;
    gulong handler_ = 0;
    // Whether the watcher took the icon is kept here: the library says so only through
    // "connection-changed" (its "connected" property means only that a watcher is there).
    TrayRetrySchedule schedule_;
};

}  // namespace quib::platform
