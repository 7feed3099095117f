#pragma once
// What a run keeps of the engine's error stream: its last lines, as many as the page can usefully show
// and no more, whatever the engine writes. The stream itself is read to its end (the engine never
// fails on a full pipe, and its error stream never ends a run); older lines are dropped as newer ones
// come, so a run's memory and what reaches the page stay bounded whether the engine writes one long
// line or millions of empty ones. Pure.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::engine {

// The commentary keeps at most this many lines, and at most this many bytes of them.
inline constexpr std::size_t kCommentaryLines = 1000;
inline constexpr std::size_t kCommentaryBytes = std::size_t{1} << 20;

// `line` cut to at most `max_bytes` bytes, between characters (valid UTF-8 stays valid).
std::string_view whole_characters_within(std::string_view line, std::size_t max_bytes);

// The last lines of an error stream within both bounds; a single line longer than kCommentaryBytes
// keeps its first kCommentaryBytes (whole characters).
class Commentary {
public:
    // The newest line (valid UTF-8, without its line end); older lines leave past either bound.
    void add(std::string line);
    // `count` empty lines.
    void add_empty(std::size_t count);

    // The lines kept, oldest first.
    std::vector<std::string> take();
    // The newest line that is not blank among those that have left (nothing when none has): the
    // engine's last words may lie before a flood of blank lines.
    std::optional<std::string> take_earlier_words() { return std::move(earlier_words_); }

private:
    void drop_oldest();

    std::deque<std::string> lines_;
    std::size_t bytes_ = 0;
    std::optional<std::string> earlier_words_;
};

// Lines that may have grown (a hidden secret's stand-in can be longer than the secret) brought back
// within the commentary's bounds, the newest kept.
std::vector<std::string> within_commentary_bounds(std::vector<std::string> lines);

}  // namespace quib::engine
