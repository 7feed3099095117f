#pragma once

namespace quib::platform {
class App;
enum class RunEvent;
}

namespace quib::launcher {

// The application's run events: at exit the model watch is stopped (its child killed and reaped)
// and the app windows' unsaved frames are saved.
void on_run_event(platform::App& app, platform::RunEvent event);

// The program's entry: builds the application with its facilities, the command handler and the
// setup hook, and runs the event loop. Returns the exit code the loop ended with.
int run_launcher(int argc, char** argv);

}  // namespace quib::launcher
