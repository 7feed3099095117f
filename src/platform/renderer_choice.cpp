/*
 * Looks for a GPU render node and, finding none, sets a WebKit variable for the launcher only.
 */
#include "platform/renderer_choice.hpp"

#include <system_error>

#include "support/own_environment.hpp"

namespace quib::platform {

bool has_render_node(const std::filesystem::path& dri) {
    std::error_code error;
    // A directory that cannot be opened sets error, which counts as no render node.
    for (auto it = std::filesystem::directory_iterator(dri, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
        if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

void choose_renderer_for_this_machine() {
    if (!has_render_node("/dev/dri")) support::set_for_launcher_only("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

}  // namespace quib::platform
