/*
 * Covers the text rules of desktop entry files in both directions: escaping a value, quoting a
 * program for Exec, and reading a key back. Reading undoes the escaping, which the first test
 * shows by a round trip.
 */
#include "platform/desktop_entry.hpp"

#include <gtest/gtest.h>

namespace quib::platform {
namespace {

TEST(DesktopEntry, StringValuesAreEscapedAndReadBack) {
    // The leading space must become \s, because the reader trims plain blanks around a value and
    // would lose it.
    const std::string value = " lead\\ing\ttab\nline\rreturn";
    const std::string escaped = escape_desktop_string(value);
    EXPECT_EQ(escaped, "\\slead\\\\ing\\ttab\\nline\\rreturn");
    EXPECT_EQ(desktop_entry_value("[Desktop Entry]\nName=" + escaped + "\n", "Name"), value);
}

TEST(DesktopEntry, ExecArgumentsAreQuotedWithTheirSpecialCharactersEscaped) {
    EXPECT_EQ(quote_exec_argument("/opt/quib/kemroapp-quib-launcher"), "\"/opt/quib/kemroapp-quib-launcher\"");
    // This is the quoting layer alone: one backslash gives two here, and string escaping is a
    // separate step.
    EXPECT_EQ(quote_exec_argument("/a b/\"q\"/`t`/$x/%u/\\"), "\"/a b/\\\"q\\\"/\\`t\\`/\\$x/%%u/\\\\\"");
}

struct ValueCase {
    const char* text;
    const char* value;   // nullptr: none
};

class EntryValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(EntryValueTest, ReadsTheKeyOfTheEntryGroup) {
    const auto value = desktop_entry_value(GetParam().text, "Exec");
    if (GetParam().value == nullptr) {
        EXPECT_FALSE(value.has_value()) << GetParam().text;
    } else {
        EXPECT_EQ(value, std::optional<std::string>(GetParam().value)) << GetParam().text;
    }
}

// Only the [Desktop Entry] group counts, wherever it stands, and the first of repeated keys wins.
// Exec[de] and TryExec are different keys and must not match. Windows line ends, blanks around the
// equals sign and a missing final line break are tolerated.
INSTANTIATE_TEST_SUITE_P(
    Entries, EntryValueTest,
    ::testing::Values(ValueCase{"[Desktop Entry]\nExec=prog %u\n", "prog %u"},
                      ValueCase{"# made by hand\n\n[Desktop Entry]\r\nName=x\r\n  Exec  =  prog  \r\n", "prog"},
                      ValueCase{"[Desktop Entry]\nExec=first\nExec=second\n", "first"},
                      ValueCase{"[Desktop Entry]\nExec[de]=lokal\nTryExec=try\n", nullptr},
                      ValueCase{"[Desktop Action new]\nExec=other\n[Desktop Entry]\nName=x\n", nullptr},
                      ValueCase{"[Desktop Entry]\nName=x\n[Desktop Action new]\nExec=other\n", nullptr},
                      ValueCase{"Exec=outside\n", nullptr},
                      ValueCase{"[Desktop Entry]\nExec=no line end", "no line end"},
                      ValueCase{"", nullptr}));

}  // namespace
}  // namespace quib::platform
