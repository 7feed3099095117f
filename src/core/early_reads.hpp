#pragma once
// The main page's first reads of the engine, started with the launcher. The page asks for the
// catalogue (`list`) and what is running (`status`) as soon as it has loaded, and draws its grid only
// once both have answered; WebKit takes longer to start than the engine takes to answer, so the runs
// start at once, beside WebKit, and their answers wait for the page's first reads (EarlyAnswer).
//
// The status run is one of status_reads' runs: the tray's first rebuild, which asks at start as well,
// shares it. Both answers are forgotten at the first change the tray hears of (note_status_change),
// and are not taken more than their life after they came; a read then runs the engine itself.

#include <chrono>
#include <functional>
#include <optional>

#include "core/early_answer.hpp"
#include "core/status_reads.hpp"
#include "engine/engine_config.hpp"

namespace quib::platform { class App; }

namespace quib::core {

enum class EarlyRead { list, status };

// The runs' results, as the page's reads of the engine get them.
using EngineReadResult = StatusResult;
using EngineReader = StatusReader;

// What time it is for the answers' life; the steady clock but in tests, which move it by hand.
using EarlyReadsClock = std::function<std::chrono::steady_clock::time_point()>;

// At start, before the main page is made: runs `list` and `status` for the page's first reads. GTK
// thread, once.
void start_early_reads(platform::App& app, const engine::EngineConfig& config,
                       std::chrono::milliseconds life = kEarlyAnswerLife,
                       EarlyReadsClock clock = std::chrono::steady_clock::now);

// A read of `which`: when the early run's answer still holds and no read has taken it, it answers
// `reader` (on a worker thread, now or when the run ends) and nothing comes back; else the reader
// comes back for a read of its own. Any thread.
std::optional<EngineReader> take_early_read(platform::App& app, EarlyRead which, EngineReader reader);

// Something the answers may show has changed: no read from now on takes them. Any thread.
void forget_early_reads(platform::App& app);

}  // namespace quib::core
