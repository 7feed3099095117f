/*
 * Runs install_link_app_id over a table of links and checks which app id comes out, or that none
 * does. Each LinkCase row becomes a test of its own through the parameterised InstallLinkTest, so
 * a failing row does not hide the rows after it.
 */
#include <gtest/gtest.h>

#include "lib/deep_link.hpp"

namespace {

struct LinkCase {
    const char* link;
    const char* id;   // nullptr: ignored
};

class InstallLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(InstallLinkTest, ReadsTheAppId) {
    const auto& c = GetParam();
    const auto id = quib::lib::install_link_app_id(c.link);
    // A null id has to be sorted out first: comparing a std::string with a null char pointer is
    // undefined.
    if (c.id == nullptr) {
        EXPECT_FALSE(id.has_value()) << c.link << " gave " << id.value_or("");
    } else {
        ASSERT_TRUE(id.has_value()) << c.link;
        EXPECT_EQ(*id, c.id);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, InstallLinkTest,
    ::testing::Values(LinkCase{"kemroquib://install/wiki-notes", "wiki-notes"},
                      LinkCase{"kemroquib://install//wiki-notes", "wiki-notes"},
                      LinkCase{"kemroquib://install///wiki-notes", "wiki-notes"},
                      LinkCase{"kemroquib://installwiki-notes", "wiki-notes"},
                      LinkCase{"kemroquib://install/wiki-notes/extra", "wiki-notes"},
                      LinkCase{"kemroquib://install/wiki-notes?from=web", "wiki-notes"},
                      LinkCase{"kemroquib://install/wiki-notes#top", "wiki-notes"},
                      LinkCase{"kemroquib://install/ wiki-notes ", "wiki-notes"},
                      LinkCase{"kemroquib://install/9lives", "9lives"},
                      LinkCase{"kemroquib://install/-x", "-x"},
                      LinkCase{"kemroquib://install", nullptr},
                      LinkCase{"kemroquib://install/", nullptr},
                      LinkCase{"kemroquib://install/?x", nullptr},
                      LinkCase{"kemroquib://install/Wiki", nullptr},
                      LinkCase{"kemroquib://install/wiki_notes", nullptr},
                      LinkCase{"KEMROQUIB://install/wiki", nullptr},
                      LinkCase{"kemroquib://", nullptr},
                      LinkCase{"kemroquib://open/wiki", nullptr}));

}  // namespace
