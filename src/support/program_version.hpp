#pragma once
// The launcher's version, fixed when it is built (the CMake setting QUIB_VERSION, the project's own
// version unless set): what About, Settings, the update check and the user agent give.
//
// It is the only piece of the launcher that carries the version, compiled from a file of its own
// (program_version.cpp.in), so that a build can make the very same launcher again under another
// version by building that one file again: test and demo builds do so for the update their stand-in
// site offers.

#include <string_view>

namespace quib::support {

std::string_view program_version();

}  // namespace quib::support
