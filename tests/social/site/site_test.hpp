#pragma once
// A test that talks to one stand-in site started for it, whose routes each test sets.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "../../common/site_standin.hpp"

namespace quib::social {

class SiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string failure;
        site = test::SiteStandin::start(failure);
        ASSERT_TRUE(site) << failure;
    }

    // Forgets the routes set before and answers `how` ({"path pattern": what to answer}).
    static void routes(const test::SiteStandin& on, nlohmann::json how) {
        ASSERT_TRUE(on.control({{"reset", true}, {"routes", std::move(how)}}));
    }
    void routes(nlohmann::json how) { routes(*site, std::move(how)); }

    std::optional<test::SiteStandin> site;
};

}  // namespace quib::social
