#pragma once
// The hand-off of a start that finds a launcher running: its arguments and working folder go to that
// launcher over the session bus, which handles them (a link opens its card) and brings its window
// forward, and this start ends. Only GIO is used, so a start that hands over never loads GTK or
// WebKit, which would take most of its time.

#include <expected>
#include <string>

namespace quib::entry {

// Hands this start over to the launcher that runs on the session bus. The error says why it was not
// handed over (no launcher runs, no session bus, a start that must not be handed over); the start
// is then the application's to judge, whose own registration on the bus decides whether it is the
// first launcher after all.
std::expected<void, std::string> hand_over_to_running_launcher(int argc, char** argv);

}  // namespace quib::entry
