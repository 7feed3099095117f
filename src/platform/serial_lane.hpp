#pragma once
// Jobs that must not run side by side (each starts a program, say) run one after another, in the
// order they were posted, on the runtime's blocking pool. A burst of them holds one pool thread, not
// one each, and an idle lane holds none.

#include <memory>

#include "platform/runtime.hpp"

namespace quib::platform {

class SerialLane {
public:
    explicit SerialLane(Runtime& runtime);
    SerialLane(const SerialLane&) = delete;
    SerialLane& operator=(const SerialLane&) = delete;

    // Any thread; never waits. A job that throws is passed over and the next one runs.
    void post(Work job);

private:
    struct State;
    static void drain(const std::shared_ptr<State>& state);
    Runtime& runtime_;
    std::shared_ptr<State> state_;
};

}  // namespace quib::platform
