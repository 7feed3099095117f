#pragma once
// The launcher's limit on open descriptors. A burst of engine runs, WebKit's processes and the
// network all take descriptors, and the soft limit a desktop session starts programs with (often
// 1,024) is far below what the system allows a process (the hard limit): like other programs that
// need many descriptors, the launcher raises its soft limit to the hard one as it starts. The
// children it starts get the limit the launcher was started with back, so a program of theirs that
// still uses select() never meets a descriptor number it cannot handle.

#include <sys/resource.h>

#include <cstdint>
#include <optional>

namespace quib::support {

// Raises the soft limit to the hard one (or to the system's most per process, when the hard limit
// is unlimited). Once per process; later calls do nothing. Failures leave the limit as it was.
void raise_descriptor_limit();

// The limit as the launcher was started with it, when raise_descriptor_limit changed it.
std::optional<rlimit> started_descriptor_limit();

// The soft limit in force now.
std::uint64_t descriptor_limit();

}  // namespace quib::support
