#include <gtest/gtest.h>

#include <string>

#include <gio/gio.h>

#include "entry/hand_off.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/single_instance.hpp"

namespace quib::entry {
namespace {

using platform::adopt;
using platform::GObjectPtr;

// A session bus of the test's own (dbus-daemon), named in DBUS_SESSION_BUS_ADDRESS while it lives.
class PrivateBus {
public:
    PrivateBus() {
        GError* error = nullptr;
        daemon_ = adopt(g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--session",
                                         "--nofork", "--print-address=1", nullptr));
        if (!daemon_) {
            ADD_FAILURE() << "dbus-daemon did not start: " << (error ? error->message : "");
            g_clear_error(&error);
            return;
        }
        auto lines = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_.get())));
        platform::GCharPtr line(g_data_input_stream_read_line(lines.get(), nullptr, nullptr, nullptr));
        address_ = line ? line.get() : "";
        g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
    }
    ~PrivateBus() {
        g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (daemon_) {
            g_subprocess_force_exit(daemon_.get());
            g_subprocess_wait(daemon_.get(), nullptr, nullptr);
        }
    }
    const std::string& address() const { return address_; }

private:
    GObjectPtr<GSubprocess> daemon_;
    std::string address_;
};

void on_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer seen) {
    ++*static_cast<int*>(seen);
}

char* const kArgs[] = {const_cast<char*>("kemroapp-quib-launcher"), const_cast<char*>("kemroquib://install/x"),
                       nullptr};

// With nobody holding the launcher's name, the start is not handed over, and it never takes the name
// itself, not even for a moment: the application it goes on to load must find the name free, and a
// launcher starting at the same time must not hand its start to this one. Nor does it stay the
// process's default application, which the launcher's own would otherwise not become.
TEST(HandOff, AStartThatFindsNoLauncherLeavesTheNameAlone) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    GError* error = nullptr;
    auto watcher = adopt(g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    ASSERT_TRUE(watcher) << (error ? error->message : "");
    const std::string id(platform::kApplicationId);
    int owner_changes = 0;
    const guint subscription = g_dbus_connection_signal_subscribe(
        watcher.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        id.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &owner_changes, nullptr);

    const auto handed = hand_over_to_running_launcher(2, const_cast<char**>(kArgs));
    EXPECT_FALSE(handed);
    EXPECT_EQ(g_application_get_default(), nullptr);

    // A round trip to the bus after the hand-off: any change of the name's owner that the bus made
    // during it has reached the watcher by the time the answer has.
    GVariant* answer = g_dbus_connection_call_sync(watcher.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "NameHasOwner",
                                                   g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(b)"),
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_TRUE(answer) << (error ? error->message : "");
    gboolean owned = TRUE;
    g_variant_get(answer, "(b)", &owned);
    g_variant_unref(answer);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(owned);
    EXPECT_EQ(owner_changes, 0);
    g_dbus_connection_signal_unsubscribe(watcher.get(), subscription);
}

// Without a session bus there is nobody to hand over to; the start goes on as a first one.
TEST(HandOff, WithoutASessionBusTheStartIsNotHandedOver) {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quib-test-bus", TRUE);
    EXPECT_FALSE(hand_over_to_running_launcher(2, const_cast<char**>(kArgs)));
    EXPECT_EQ(g_application_get_default(), nullptr);
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace quib::entry
