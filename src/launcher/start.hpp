#pragma once

namespace quib::launcher {

// The program's entry: builds the application with its facilities, the command handler and the
// setup hook, and runs the event loop. Returns the exit code the loop ended with.
int run_launcher(int argc, char** argv);

}  // namespace quib::launcher
