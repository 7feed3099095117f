#include "core/window_frames.hpp"

#include <algorithm>
#include <system_error>

#include "core/launcher_log.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace quib::core {
namespace {

// The text of windows.json, within what a start reads: while the text would be larger (only app
// ids of absurd length get there, the table's bound keeps ordinary ones far below), the least
// recently recorded frames are left out, so the file can always be read back.
std::string frames_text(FrameTable frames) {
    std::string text = support::pretty_json(frames_json(frames));
    while (text.size() > support::small_file_limit && !frames.empty()) {
        // Estimated from the average frame; the loop checks again and goes on while still too large.
        const std::size_t excess = text.size() - support::small_file_limit;
        const std::size_t per_frame = std::max<std::size_t>(1, text.size() / frames.size());
        frames.drop_oldest(excess / per_frame + 1);
        text = support::pretty_json(frames_json(frames));
    }
    return text;
}

}  // namespace

std::filesystem::path frames_file(const std::filesystem::path& config_dir) { return config_dir / "windows.json"; }

ReadAtStart<FrameTable> read_window_frames_at_start(const std::filesystem::path& config_dir) {
    auto start = read_start_text(frames_file(config_dir));
    if (!start.text || !support::is_valid_utf8(*start.text)) return {FrameTable{}, std::move(start.unreadable)};
    auto frames = read_frames(support::without_byte_order_mark(*start.text));
    if (!frames) return {};
    return {std::move(*frames), std::nullopt};
}

FrameTable load_window_frames(const std::filesystem::path& config_dir) {
    return read_window_frames_at_start(config_dir).record;
}

bool write_window_frames(const FrameTable& frames, const std::filesystem::path& config_dir,
                         const std::optional<std::string>& unreadable, FramesSaveTime when) {
    if (unreadable) {
        write_down(config_dir, left_as_it_is("The window sizes could not be saved: ", "windows.json", *unreadable));
        return false;
    }
    auto saved = save_window_frames(frames, config_dir);
    if (!saved && when == FramesSaveTime::exit) write_down(config_dir, saved.error());
    return saved.has_value();
}

std::expected<void, std::string> save_window_frames(const FrameTable& frames, const std::filesystem::path& config_dir) {
    std::error_code ec;
    std::filesystem::create_directories(config_dir, ec);
    if (ec) return std::unexpected("The window sizes could not be saved: " + ec.message() + ".");
    std::string text;
    try {
        text = frames_text(frames);
    } catch (const nlohmann::json::exception& ex) {
        return std::unexpected("The window sizes could not be written: " + std::string(ex.what()) + ".");
    }
    if (auto written = support::write_file_atomically(frames_file(config_dir), text); !written)
        return std::unexpected("The window sizes could not be saved: " + written.error() + ".");
    return {};
}

}  // namespace quib::core
