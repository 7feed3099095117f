// The windowed part's entry, the one symbol its library exports (src/entry/windowed_part.hpp).

#include <cstdio>
#include <exception>

#include "entry/windowed_part.hpp"
#include "launcher/start.hpp"

extern "C" __attribute__((visibility("default"))) int quib_windowed_main(int argc, char** argv) {
    // The program calls in through a plain C function: nothing may be thrown back across it.
    try {
        return quib::launcher::run_launcher(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the launcher could not start: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "the launcher could not start\n");
    }
    return 1;
}
