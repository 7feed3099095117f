#pragma once
// What makes two starts of the launcher one instance: the application id they meet under on the
// session bus, and the one kind of start that stays out of it. The program's entry (which hands a
// second start over before anything of GTK is loaded) and the application (which registers on the
// bus) both read it here, since a start that disagreed with the running launcher would hand its
// arguments to one it should run beside, or the other way round. Nothing of GTK or GIO here.

#include <string_view>

namespace quib::platform {

inline constexpr std::string_view kApplicationId = "quib.kemroapp.launcher";

// Automation for WebDriver is on only with --automation among the arguments after the program's name
// and WEBKIT_INSPECTOR_SERVER set to something. Such a start takes no name on the bus: the launchers
// a test run drives side by side never hand over to one another.
inline bool automation_asked(int argc, const char* const* argv, const char* inspector_server) {
    if (!inspector_server || !*inspector_server) return false;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::string_view(argv[i]) == "--automation") return true;
    }
    return false;
}

}  // namespace quib::platform
