#include "engine/commentary.hpp"

#include <algorithm>
#include <utility>

#include "support/text.hpp"
#include "support/utf8.hpp"

namespace quib::engine {

std::string_view whole_characters_within(std::string_view line, std::size_t max_bytes) {
    if (line.size() <= max_bytes) return line;
    std::size_t end = max_bytes;
    // Back to the start of the character the cut falls in.
    while (end > 0 && support::is_utf8_continuation_byte(line[end])) --end;
    return line.substr(0, end);
}

void Commentary::add(std::string line) {
    if (line.size() > kCommentaryBytes) line.resize(whole_characters_within(line, kCommentaryBytes).size());
    bytes_ += line.size();
    lines_.push_back(std::move(line));
    while (lines_.size() > kCommentaryLines || bytes_ > kCommentaryBytes) drop_oldest();
}

void Commentary::add_empty(std::size_t count) {
    // Past the line bound, more empty lines only push out empty lines.
    for (std::size_t i = 0; i < std::min(count, kCommentaryLines); ++i) add(std::string());
}

void Commentary::drop_oldest() {
    std::string& oldest = lines_.front();
    bytes_ -= oldest.size();
    if (!support::trim_unicode_space(oldest).empty()) earlier_words_ = std::move(oldest);
    lines_.pop_front();
}

std::vector<std::string> Commentary::take() {
    std::vector<std::string> lines(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
    lines_.clear();
    bytes_ = 0;
    return lines;
}

std::vector<std::string> within_commentary_bounds(std::vector<std::string> lines) {
    std::size_t bytes = 0;
    std::size_t first = lines.size();
    // From the newest back, as far as both bounds allow.
    while (first > 0 && lines.size() - first < kCommentaryLines && bytes + lines[first - 1].size() <= kCommentaryBytes) {
        bytes += lines[--first].size();
    }
    if (first == lines.size() && !lines.empty()) {
        // The newest line alone is past the bound: its start is kept.
        --first;
        lines[first].resize(whole_characters_within(lines[first], kCommentaryBytes).size());
    }
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
    return lines;
}

}  // namespace quib::engine
