#pragma once
// The harness's own compiled-in pages.

#include "platform/context.hpp"

namespace quib::harness {

// The pages and the security policy; the hash of the one inline script that the policy allows is in
// the table's global script hashes.
platform::AppContext harness_context();

}  // namespace quib::harness
