// Every case of the URL Standard's own test suite that we carry, run through our parser: the href,
// failure, origin and each component the case states must match.

#include "support/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quib::support::parse_url;
using quib::support::Url;

// The suite holds lone UTF-16 surrogates (as JavaScript strings may); a browser turns each into
// U+FFFD before parsing, and so does this loader, since JSON libraries refuse them.
std::string replace_lone_surrogates(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    auto hex_at = [&](std::size_t i) -> int {
        if (i + 6 > text.size() || text[i] != '\\' || (text[i + 1] != 'u' && text[i + 1] != 'U')) return -1;
        try {
            return std::stoi(text.substr(i + 2, 4), nullptr, 16);
        } catch (...) {
            return -1;
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += "\\\\";
            i += 2;
            continue;
        }
        const int unit = hex_at(i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int next = hex_at(i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.append(text, i, 12);
                i += 12;
            } else {
                // The replacement is itself an escape, so the text stays JSON. Only the lead is
                // consumed, so an escape after it is judged afresh and may begin a pair of its
                // own.
                out += "\\ufffd";
                i += 6;
            }
            continue;
        }
        // Pairs were skipped whole above, so a trail met here has no lead.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += "\\ufffd";
            i += 6;
            continue;
        }
        out += text[i];
        ++i;
    }
    return out;
}

struct Case {
    nlohmann::json data;
    std::string name;
};

// GoogleTest finds this by its name and prints a failing case as JSON instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.data.dump(); }

std::vector<Case> load_cases() {
    std::ifstream file(std::string(QUIB_TEST_DATA) + "/urltestdata.json", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // A file that could not be opened leaves the text empty, which parse refuses by throwing, so
    // the suite cannot pass with no cases.
    const auto all = nlohmann::json::parse(replace_lone_surrogates(text.str()));
    std::vector<Case> cases;
    for (const auto& entry : all) {
        if (!entry.is_object()) continue;  // the suite's comments
        // The size is read before the push, so the names count objects from 0 without gaps;
        // skipped comments take no number.
        cases.push_back({entry, std::to_string(cases.size())});
    }
    return cases;
}

std::string component(const Url& url, const std::string& key) {
    if (key == "protocol") return url.scheme + ":";
    if (key == "username") return url.username;
    if (key == "password") return url.password;
    if (key == "hostname") return url.host.value_or("");
    if (key == "port") return url.port ? std::to_string(*url.port) : "";
    if (key == "host") return url.host.value_or("") + (url.port ? ":" + std::to_string(*url.port) : "");
    if (key == "pathname") return url.path;
    // An absent query and an empty one both give "", as the suite writes it; the fragment below
    // follows the same rule.
    if (key == "search") return url.query && !url.query->empty() ? "?" + *url.query : "";
    if (key == "hash") return url.fragment && !url.fragment->empty() ? "#" + *url.fragment : "";
    if (key == "origin") return url.origin();
    if (key == "href") return url.href();
    // This marks the test failed but does not end it, so a value must still be returned.
    ADD_FAILURE() << "unknown key " << key;
    return {};
}

// Cases where we part from the standard on purpose, each with the reason: these inputs are refused
// where the standard reads them.
const std::map<std::string, std::string>& refused_instead() {
    // The keys are the inputs as the suite writes them, still percent-encoded, and the lookup
    // ignores the base.
    static const std::map<std::string, std::string> reasons = {
        {"ftp://%e2%98%83",
         "libidn2 applies IDNA2008's code point rules, which refuse symbols such as U+2603 that "
         "UTS #46 lets through; such hosts are refused, never read as another host"},
        {"https://%e2%98%83", "as above: U+2603 is refused by libidn2"},
    };
    return reasons;
}

class UrlStandardCase : public testing::TestWithParam<Case> {};

TEST_P(UrlStandardCase, ParsesAsTheStandardSays) {
    const auto& c = GetParam().data;
    const std::string input = c.at("input").get<std::string>();
    SCOPED_TRACE("input: " + input);
    const auto refusal = refused_instead().find(input);

    std::optional<Url> base;
    if (c.contains("base") && !c.at("base").is_null()) {
        base = parse_url(c.at("base").get<std::string>());
        ASSERT_TRUE(base.has_value()) << "the base of a case must parse";
    }
    const auto url = parse_url(input, base ? &*base : nullptr);

    // This comes before the case's own expectations, which for these inputs describe a successful
    // parse.
    if (refusal != refused_instead().end()) {
        // The streamed message is evaluated only when the expectation fails, so href() is never
        // reached on an empty url.
        EXPECT_FALSE(url.has_value()) << refusal->second << "; parsed as " << url->href();
        return;
    }
    if (c.value("failure", false)) {
        EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
        return;
    }
    ASSERT_TRUE(url.has_value());
    for (const char* key : {"href", "origin", "protocol", "username", "password", "host", "hostname",
                            "port", "pathname", "search", "hash"}) {
        // A case need not state every component; only those it states are compared.
        if (c.contains(key)) {
            EXPECT_EQ(component(*url, key), c.at(key).get<std::string>()) << key;
        }
    }
    // What we serialise must read back as the same URL.
    const auto again = parse_url(url->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *url);
}

// GoogleTest needs unique names made of letters, digits and underscores, which the case's number
// gives where its input could not.
INSTANTIATE_TEST_SUITE_P(Suite, UrlStandardCase, testing::ValuesIn(load_cases()),
                         [](const testing::TestParamInfo<Case>& param) { return "case_" + param.param.name; });

}  // namespace
