// The program: a start that finds a launcher running hands its arguments over and ends, having
// loaded GIO alone; any other start loads the windowed part beside the program and runs the launcher.
// The launcher also runs it as its run keeper, which touches neither GIO nor the windowed part.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "entry/hand_off.hpp"
#include "entry/run_keeper.hpp"
#include "entry/windowed_part.hpp"
#include "platform/single_instance.hpp"
#include "support/run_keeper_protocol.hpp"

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == quib::support::kKeeperSwitch) {
        return quib::entry::keep_runs(STDIN_FILENO);
    }
    // A start under automation runs beside any other launcher, so it never hands over.
    if (!quib::platform::automation_asked(argc, argv, std::getenv("WEBKIT_INSPECTOR_SERVER")) &&
        quib::entry::hand_over_to_running_launcher(argc, argv)) {
        return 0;
    }
    auto windowed_main = quib::entry::open_windowed_part();
    if (!windowed_main) {
        std::fprintf(stderr, "the launcher could not start: %s\n", windowed_main.error().c_str());
        return 1;
    }
    return (*windowed_main)(argc, argv);
}
