#include "core/app_log.hpp"

#include <algorithm>
#include <vector>

#include "support/utf8.hpp"

namespace quib::core {
namespace {

// The most continuation bytes one character has: what a cut through it can leave at the start.
constexpr std::size_t kMostContinuationBytes = 3;

// Judges a text as UTF-8 from its end towards its start, one piece at a time, keeping at most three
// bytes. A text split right before a byte that is not a continuation byte is valid exactly when both
// parts are (no character can span such a split, and a character cut short there stays invalid), so
// each piece is judged from its first such byte on; the continuation bytes it begins with wait for
// the piece before it. More than three of them in a row belong to no character.
class BackwardUtf8Check {
public:
    // `piece` comes right before everything taken so far. False once the text cannot be UTF-8.
    bool take(std::string_view piece) {
        std::string joined;
        joined.reserve(piece.size() + waiting_.size());
        joined.append(piece).append(waiting_);
        std::size_t first = 0;
        while (first < joined.size() && support::is_utf8_continuation_byte(joined[first])) ++first;
        if (first > kMostContinuationBytes) return false;
        if (!support::is_valid_utf8(std::string_view(joined).substr(first))) return false;
        waiting_ = joined.substr(0, first);
        return true;
    }
    // The continuation bytes the text begins with: none in a text that is all there is, the rest of
    // a character the cut went through in a file's end.
    std::size_t waiting() const { return waiting_.size(); }

private:
    std::string waiting_;
};

}  // namespace

std::string last_lines(std::string_view text, std::uint64_t count) {
    if (count == 0 || text.empty()) return {};
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool ended = end != std::string_view::npos;
        if (!ended) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (ended && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = ended ? end + 1 : text.size();
    }
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(count, lines.size()));
    std::string out;
    for (std::size_t i = lines.size() - keep; i < lines.size(); ++i) {
        if (!out.empty() || i != lines.size() - keep) out += '\n';
        out += lines[i];
    }
    return out;
}

std::optional<std::string> read_log_end(std::expected<support::OpenedFile, support::ReadFault> file,
                                        std::uint64_t count, std::size_t max_bytes, std::size_t block_bytes) {
    if (block_bytes == 0) block_bytes = 1;
    if (!file) return std::nullopt;
    const int fd = file->fd.get();
    // What the file gains from now on is past the end read to.
    const std::uint64_t end = file->size;
    const std::uint64_t start = end > max_bytes ? end - max_bytes : 0;

    // From the end backwards: the pieces that hold the last `count` lines are kept; every byte of the
    // text is judged as UTF-8, since a bad byte anywhere in it means there is no log to show.
    BackwardUtf8Check utf8;
    std::string block;
    std::vector<std::string> kept;   // last piece first
    std::uint64_t line_ends_to_pass = count;
    bool keeping = count > 0;
    for (std::uint64_t at = end; at > start;) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes, at - start));
        at -= length;
        if (!support::read_at(fd, at, length, block)) return std::nullopt;
        if (!utf8.take(block)) return std::nullopt;
        if (!keeping) continue;
        std::size_t from = 0;
        for (std::size_t i = length; i-- > 0;) {
            // A "\n" that is the last byte ends the last line and starts no other.
            if (block[i] != '\n' || at + i == end - 1) continue;
            if (--line_ends_to_pass == 0) {
                from = i + 1;
                keeping = false;
                break;
            }
        }
        kept.push_back(from == 0 ? std::move(block) : block.substr(from));
    }
    // Only a cut may begin inside a character; what it left of one is not shown.
    const std::size_t cut_character = utf8.waiting();
    if (cut_character > 0 && start == 0) return std::nullopt;

    std::string tail;
    for (auto piece = kept.rbegin(); piece != kept.rend(); ++piece) tail += *piece;
    // The kept pieces reach the start of what was read only when every line of it is answered.
    if (keeping) tail.erase(0, std::min(cut_character, tail.size()));
    return last_lines(tail, count);
}

std::optional<std::string> read_app_log(const std::filesystem::path& apps_folder, const std::string& id,
                                        std::uint64_t count) {
    return read_log_end(support::open_inside(apps_folder, id, "quib.log"), count);
}

}  // namespace quib::core
