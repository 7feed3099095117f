/*
 * Drives the retry schedule with one-shot GLib timers and the indicator's signal. Each timer that
 * finds the icon not shown asks again and sets the next, longer one; a connection change cancels
 * the pending timer and lets the schedule choose afresh.
 */
#include "platform/tray_registration.hpp"

#include <utility>

namespace quib::platform {

TrayRegistrationRetry::TrayRegistrationRetry(GObject* indicator, std::string icon_name)
    : indicator_(indicator), icon_name_(std::move(icon_name)) {
    handler_ = g_signal_connect(indicator_, "connection-changed", G_CALLBACK(on_connection_changed), this);
    start_timer(schedule_.pause());
}

TrayRegistrationRetry::~TrayRegistrationRetry() {
    // Timer and signal both carry a bare `this`, so neither may outlast the object.
    stop();
    if (handler_ != 0) g_signal_handler_disconnect(indicator_, handler_);
}

void TrayRegistrationRetry::start_timer(std::chrono::seconds pause) {
    if (timer_ != 0) return;
    timer_ = g_timeout_add_seconds(static_cast<guint>(pause.count()), on_timer, this);
}

void TrayRegistrationRetry::stop() {
    if (timer_ != 0) g_source_remove(std::exchange(timer_, 0));
}

gboolean TrayRegistrationRetry::on_timer(gpointer data) {
    auto* self = static_cast<TrayRegistrationRetry*>(data);
    // Returning G_SOURCE_REMOVE ends this source; with its old id kept, start_timer would set
    // nothing.
    self->timer_ = 0;
    if (self->schedule_.shown()) return G_SOURCE_REMOVE;
    // Setting the icon's name, even to the same one, makes the library ask the watcher again when
    // one is there; without a watcher it does nothing more.
    g_object_set(self->indicator_, "icon-name", self->icon_name_.c_str(), nullptr);
    self->start_timer(self->schedule_.asked());
    return G_SOURCE_REMOVE;
}

void TrayRegistrationRetry::on_connection_changed(GObject*, gboolean connected, gpointer data) {
    auto* self = static_cast<TrayRegistrationRetry*>(data);
    // Without this, start_timer would keep a pending pause of up to 30 s instead of the fresh 2 s.
    self->stop();
    if (const auto pause = self->schedule_.watcher_changed(connected != FALSE)) self->start_timer(*pause);
}

}  // namespace quib::platform
