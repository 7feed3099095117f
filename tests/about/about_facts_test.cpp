// What the About window tells, and the page that tells it: the facts of this build and the addresses
// its page carries.

#include "about/about_facts.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "config/assets.hpp"

namespace {

using quib::about::about_facts;
using quib::about::about_info_json;
using quib::about::AboutInfo;

TEST(AboutFacts, AreThisBuildsVersionReleaseDateLicenceAndLinks) {
    const AboutInfo info = about_facts();
    EXPECT_EQ(info.version, "0.1.5");
    // From the changelog compiled into the program.
    EXPECT_EQ(info.released, "September 29, 2026");
    EXPECT_EQ(info.license, "MIT");
    EXPECT_EQ(info.links, quib::config::about_links());
}

// The last link opens the licence file of the repository, which must be there, name the licence
// About gives and hold the name of the maker the page credits.
TEST(AboutFacts, NameTheLicenceTheRepositoryCarries) {
    const AboutInfo info = about_facts();
    ASSERT_TRUE(info.links.back().ends_with("/blob/main/LICENSE"));
    std::ifstream file(std::string(QUIB_SOURCE_DIR) + "/LICENSE");
    ASSERT_TRUE(file) << "the repository has no LICENSE";
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(text.starts_with(info.license + " License\n")) << text.substr(0, 80);
    EXPECT_NE(text.find("Copyright (c) 2026 Ostrevan Computing\n"), std::string::npos);
}

TEST(AboutInfoJson, WritesItsKeysInOrderAndNullForNoDate) {
    AboutInfo info{"0.1.5", "April 7, 2031", "MIT", {"a", "b", "c", "d", "e", "f", "g", "h"}};
    EXPECT_EQ(about_info_json(info).dump(),
              R"({"version":"0.1.5","released":"April 7, 2031","license":"MIT",)"
              R"("links":["a","b","c","d","e","f","g","h"]})");
    info.released.reset();
    EXPECT_EQ(about_info_json(info).dump(),
              R"({"version":"0.1.5","released":null,"license":"MIT","links":["a","b","c","d","e","f","g","h"]})");
}

// The page decides nothing: its link buttons carry exactly the eight addresses the launcher lists
// and allows, in the same order, so every press of a row reaches the native side.
TEST(AboutPage, CarriesTheEightAddressesOfThisBuild) {
    const auto table = quib::config::asset_table();
    const auto* page = table.find("/about.html");
    ASSERT_NE(page, nullptr);
    const std::string text(reinterpret_cast<const char*>(page->body.data()), page->body.size());
    const std::regex attribute(R"re(data-open="([^"]*)")re");
    std::vector<std::string> carried;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), attribute); it != std::sregex_iterator(); ++it) {
        carried.push_back((*it)[1].str());
    }
    const auto links = quib::config::about_links();
    EXPECT_EQ(carried, std::vector<std::string>(links.begin(), links.end()));
    EXPECT_EQ(text.find('@'), std::string::npos) << "a setting was left unfilled";
}

}  // namespace
