#include "entry/hand_off.hpp"

#include <string_view>

#include <gio/gio.h>

#include "platform/gobject_ptr.hpp"
#include "platform/single_instance.hpp"

namespace {

// A GApplication that says on the bus what the launcher's GtkApplication says when it is a second
// start: besides the working folder, the desktop's startup notification id, with which the running
// launcher's window may take the focus that the desktop granted this start. GTK reads it from
// DESKTOP_STARTUP_ID the same way (not empty, valid UTF-8).
struct QuibHandOff {
    GApplication parent_instance;
};

struct QuibHandOffClass {
    GApplicationClass parent_class;
};

G_DEFINE_TYPE(QuibHandOff, quib_hand_off, G_TYPE_APPLICATION)

void quib_hand_off_add_platform_data(GApplication* application, GVariantBuilder* builder) {
    G_APPLICATION_CLASS(quib_hand_off_parent_class)->add_platform_data(application, builder);
    const char* startup_id = g_getenv("DESKTOP_STARTUP_ID");
    if (startup_id && *startup_id && g_utf8_validate(startup_id, -1, nullptr)) {
        g_variant_builder_add(builder, "{sv}", "desktop-startup-id", g_variant_new_string(startup_id));
    }
}

void quib_hand_off_class_init(QuibHandOffClass* type) {
    G_APPLICATION_CLASS(type)->add_platform_data = quib_hand_off_add_platform_data;
}

void quib_hand_off_init(QuibHandOff*) {}

// GApplication takes --gapplication-service from the command line of an application that may become
// the primary instance; one that never tries would pass it on as an argument instead. Such a start
// asks to be the bus's service, which only the application itself can answer.
bool asks_for_service(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::string_view(argv[i]) == "--") return false;
        if (argv[i] && std::string_view(argv[i]) == "--gapplication-service") return true;
    }
    return false;
}

}  // namespace

namespace quib::entry {

using platform::adopt;

std::expected<void, std::string> hand_over_to_running_launcher(int argc, char** argv) {
    if (asks_for_service(argc, argv)) return std::unexpected("the start asks to be the service");
    // A launcher's flags, and never to become the primary instance: a start that finds no launcher
    // must leave the name free for the application it goes on to load. The registration asks the
    // primary for its actions first, which fails when nobody holds the name.
    const std::string id(platform::kApplicationId);
    auto application = adopt(G_APPLICATION(g_object_new(
        quib_hand_off_get_type(), "application-id", id.c_str(), "flags",
        static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_IS_LAUNCHER), nullptr)));
    GError* error = nullptr;
    if (!g_application_register(application.get(), nullptr, &error)) {
        std::string why = error ? error->message : "no launcher runs";
        g_clear_error(&error);
        return std::unexpected(why);
    }
    // Without a session bus the registration succeeds as a lone application: there is nobody to
    // hand over to.
    if (!g_application_get_is_remote(application.get())) return std::unexpected("there is no session bus");
    // The running launcher answers every second start with 0 once it has handled it. Anything else
    // means the exchange broke off (that launcher ended in between, say; GLib has said why on
    // standard error), and this start goes on as a first one.
    if (const int status = g_application_run(application.get(), argc, argv); status != 0) {
        return std::unexpected("the running launcher did not take the start (status " + std::to_string(status) + ")");
    }
    return {};
}

}  // namespace quib::entry
