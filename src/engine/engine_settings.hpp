#pragma once
// The engine's settings.json belongs to the engine; the launcher keeps one member of it, "python",
// equal to its own interpreter so that the engine runs apps with the same interpreter.

#include "engine/engine_config.hpp"

namespace quib::engine {

// The interpreter path as text (bytes that are not UTF-8 become U+FFFD), as written into the
// settings file and handed to "start".
std::string interpreter_text(const EngineConfig& config);

// Makes "python" of settings.json in the settings folder equal to the interpreter text, keeping every
// other member (a key given twice keeps its last value); a file whose text is not one JSON object
// is replaced by one holding "python" alone, and a file that already agrees, or that cannot be read
// whole (larger than the launcher reads, unreadable), is left untouched. An object beyond the strict
// reader (NaN, Infinity, numbers or nesting it cannot hold) is edited in its own text, only
// "python" changing; when the place of that member cannot be told the file is left as it is and
// one line says why in quib.log beside it. Work nobody asked for: every other failure is silent.
void ensure_engine_settings(const EngineConfig& config);

}  // namespace quib::engine
