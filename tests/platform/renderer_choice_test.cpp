/*
 * Checks the search for a render node against made-up device folders, and the choice built on it
 * against the real /dev/dri of the machine that runs the test. The second test works through the
 * process environment, so it sets or clears the variable itself before it asks for a choice.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../common/temp_folder.hpp"
#include "platform/renderer_choice.hpp"
#include "support/own_environment.hpp"

namespace quib::platform {
namespace {

TEST(RendererChoice, OnlyARenderNodeCounts) {
    const struct {
        const char* what;
        std::vector<std::string> entries;
        bool render_node;
    } cases[] = {
        {"a GPU", {"by-path", "card0", "renderD128"}, true},
        {"two GPUs", {"card0", "card1", "renderD128", "renderD129"}, true},
        {"a display without a GPU", {"card0"}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder dri;
        // Empty ordinary files are enough here: the entry's name decides, not the kind of file.
        for (const auto& entry : c.entries) std::ofstream(dri.path() / entry) << "";
        EXPECT_EQ(has_render_node(dri.path()), c.render_node);
    }
    // A missing folder means no render node and is not an error.
    EXPECT_FALSE(has_render_node(test::TempFolder().path() / "no such folder"));
}

// Without a render node WebKit draws without GPU buffers, unless the user has said otherwise.
TEST(RendererChoice, TheChoiceKeepsTheUsersOwn) {
    // The machine decides which branch runs; both clear the variable first, so an inherited value
    // cannot settle the result.
    if (has_render_node("/dev/dri")) {
        ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
        choose_renderer_for_this_machine();
        EXPECT_EQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
    } else {
        ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
        choose_renderer_for_this_machine();
        ASSERT_NE(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
        EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
        // The engine and the apps it starts are not WebKit's: they get the environment the user gave.
        EXPECT_TRUE(support::is_launcher_only("WEBKIT_DISABLE_DMABUF_RENDERER"));
    }
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
    // Without a render node, overwriting the user's value would turn this "0" into "1".
    choose_renderer_for_this_machine();
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
}

}  // namespace
}  // namespace quib::platform
