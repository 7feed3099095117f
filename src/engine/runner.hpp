#pragma once
// The engine runner: the only place that starts the quib engine. One run answers one question: the
// engine is started with its own interpreter in a process group of its own, its two outputs are read
// on two threads, it is waited for with a deadline and killed with its group at it, and the run gives
// the answer or an EngineError whose Trouble is already explained. A run leaves no thread and no
// descriptor behind, whatever the engine left running. Blocking: run it on the blocking pool, never
// on the GTK thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine_config.hpp"
#include "engine/outcome.hpp"
#include "engine/output_readers.hpp"
#include "engine/verbs.hpp"
#include "support/child_process.hpp"
#include "trouble/engine_error.hpp"

namespace quib::engine {

// The limit a run that answers in words is given when its verb names none.
inline constexpr std::uint64_t kTextRunLimit = 180;

// What a run holds of the engine's standard output, counted as the memory the text takes: 64 MiB. The
// error stream is bounded by what the commentary keeps (engine/commentary.hpp). The largest real
// answer is the catalogue of `list --json`: the stand-in engine answers 4,220,029 bytes for 10,000 apps,
// every one planted with an update waiting and a 100-character pitch (422 bytes an app), and
// 4,920,029 (492 an app) when names and pitches are accented and so written as \u escapes. 64 MiB
// (67,108,864 bytes) is 13 times that: room for 6,700 bytes an app. An engine that writes more has
// gone wrong; it is ended rather than let it fill the launcher's memory.
inline constexpr std::size_t kOutputCap = std::size_t{64} << 20;

// What a run may add to the plain question.
struct RunExtras {
    // Each error-stream line as it arrives, on the reader thread, with the run's key mask (see
    // LineCallback).
    LineCallback on_error_line;
    // Bytes for the engine's standard input, which is closed after them. They are a secret (the
    // device key): never put into an error text, and hidden like the key on file.
    std::optional<std::string> input;
    // What the run keeps of each output; past it the engine is ended with its group and the run's
    // output is marked cut off. Only tests ask for less.
    std::size_t output_cap = kOutputCap;
};

// One engine run with `arguments` exactly as given (nothing appended), up to the point where its
// outputs are in: the settings file aligned before and after, the child started, fed, waited for and
// its two outputs received (each waited for at most 5 seconds after the child ended; of an output
// that does not close by then, what was read of it is taken, and its reader ended). A standard
// output that goes past the cap ends the engine with its group at once and the run's output is cut
// off, which every outcome reads as a failure; the error stream never ends a run. Fails only when the
// engine could not be started, fed or waited for, or ran past the limit; then the engine's process
// group is killed. The outputs are kept as the engine wrote them, with the run's key mask (the device
// key on file when the run starts, and the input): the outcomes (engine/outcome.hpp) judge the run
// first and hide the key in the words they give after; on_error_line gets the mask with each line.
std::expected<EngineOutput, EngineError> run_engine_output(const EngineConfig& config,
                                                           const std::vector<std::string>& arguments,
                                                           std::uint64_t limit, RunExtras extras = {});

// A verb that answers in JSON: "--json" is appended to a copy of the arguments.
std::expected<nlohmann::json, EngineError> run_engine(const EngineConfig& config,
                                                      const std::vector<std::string>& arguments,
                                                      std::uint64_t limit);

// A verb that answers in JSON (list, status, check, doctor, start, stop, models): run_engine with
// the verb's arguments and its limit.
std::expected<nlohmann::json, EngineError> run_verb(const EngineConfig& config, const EngineVerb& verb);

// The verb that answers in words (removal): the arguments unchanged, stopped at `limit` seconds (the
// verb's own).
std::expected<std::string, EngineError> run_engine_text(const EngineConfig& config,
                                                        const std::vector<std::string>& arguments,
                                                        std::uint64_t limit);

}  // namespace quib::engine
