#pragma once
// A page call's arguments as the bridge hands them over: the JSON text of a value a test builds.

#include <nlohmann/json.hpp>

#include "core/args.hpp"

namespace quib::test {

inline core::Args json_args(const nlohmann::json& value) { return core::Args(value.dump()); }

}  // namespace quib::test
