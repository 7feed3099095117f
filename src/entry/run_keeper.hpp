#pragma once
// The run keeper's side (support/run_keeper_protocol.hpp says what it is for): reads the groups the
// launcher reports on `input` until the launcher has gone, then ends what is left of those groups.

#include <chrono>

namespace quib::entry {

// The keeper's whole life. A group the launcher says is over is forgotten: what a run that ended by
// itself left behind is not the keeper's to end. When `input` ends, every process of this user still
// in a remembered group, in its leader's session and started no earlier than its leader, gets
// SIGTERM, and whatever of them is left after `grace` SIGKILL. Returns the exit status.
int keep_runs(int input, std::chrono::milliseconds grace = std::chrono::seconds(1));

}  // namespace quib::entry
