#include "core/window_frames.hpp"

#include <system_error>

#include "support/files.hpp"
#include "support/text.hpp"

namespace quib::core {

std::filesystem::path frames_file(const std::filesystem::path& config_dir) { return config_dir / "windows.json"; }

FrameTable load_window_frames(const std::filesystem::path& config_dir) {
    const auto text = support::read_small_file(frames_file(config_dir));
    if (!text || !support::is_valid_utf8(*text)) return {};
    auto frames = read_frames(*text);
    if (!frames) return {};
    return std::move(*frames);
}

std::expected<void, std::string> save_window_frames(const FrameTable& frames, const std::filesystem::path& config_dir) {
    std::error_code ec;
    std::filesystem::create_directories(config_dir, ec);
    if (ec) return std::unexpected("The window sizes could not be saved: " + ec.message() + ".");
    std::string text;
    try {
        text = support::pretty_json(frames_json(frames));
    } catch (const nlohmann::json::exception& ex) {
        return std::unexpected("The window sizes could not be written: " + std::string(ex.what()) + ".");
    }
    if (auto written = support::write_file_atomically(frames_file(config_dir), text); !written)
        return std::unexpected("The window sizes could not be saved: " + written.error() + ".");
    return {};
}

}  // namespace quib::core
