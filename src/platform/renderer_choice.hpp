#pragma once
// Which of WebKit's ways of drawing a web view the launcher's process takes, chosen once at start.
//
// WebKit draws through GPU buffers shared between its processes (its DMA-BUF renderer) where it can.
// On a machine without a GPU (no render node in /dev/dri: a virtual display, a container, a server)
// that renderer has nothing to share: it starts the software GL driver in the launcher's process to
// find that out, and its threads, which costs the start a few hundred milliseconds and a few MiB.
// There WebKit is told to draw the way it does without GPU buffers. Where a render node exists
// nothing changes, so a GPU desktop keeps its accelerated path. A WEBKIT_DISABLE_DMABUF_RENDERER
// the user set is kept as it is; the programs the launcher starts itself never see the launcher's.

#include <filesystem>

namespace quib::platform {

// Whether `dri` (normally /dev/dri) holds a render node (renderD128 and the like).
bool has_render_node(const std::filesystem::path& dri);

// Makes the choice for this process and the web processes WebKit starts; call at start, before the
// first web view and before other threads read the environment.
void choose_renderer_for_this_machine();

}  // namespace quib::platform
