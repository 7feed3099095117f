/*
 * Feeds a LineReader through real pipes and checks how it cuts bytes into lines: whole, cut at a
 * limit, skipped when empty, or appended to a text of bounded size. The reader sees the end of the
 * data only once the write end is closed, so each writer closes it when done. Where the data may
 * exceed what a pipe holds, a second thread writes while the test reads, because a single thread
 * would block in write. A test that stops reading early must therefore call skip_to_end before it
 * joins the writer.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/line_reader.hpp"

namespace quib {
namespace {

std::vector<std::string> read_lines_of(const std::string& data) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The thread uses data and fds by reference, so it must be joined before this function
    // returns. A write may take only part of the bytes, hence the loop that moves on by what was
    // written.
    std::thread writer([&] {
        std::size_t at = 0;
        while (at < data.size()) at += static_cast<std::size_t>(::write(fds[1], data.data() + at, data.size() - at));
        ::close(fds[1]);
    });
    // The UniqueFd takes over the read end, so only the write end is closed by hand.
    support::LineReader reader{support::UniqueFd(fds[0])};
    std::vector<std::string> lines;
    while (auto line = reader.next_line()) lines.push_back(*line);
    writer.join();
    return lines;
}

TEST(LineReader, LinesKeepTheirEndsAndALastLineWithoutOneCounts) {
    using L = std::vector<std::string>;
    EXPECT_EQ(read_lines_of(""), L{});
    EXPECT_EQ(read_lines_of("a\nb\r\n\nc"), (L{"a\n", "b\r\n", "\n", "c"}));
    EXPECT_EQ(read_lines_of("a\n"), (L{"a\n"}));
    const std::string longer(20000, 'x');   // longer than the buffer
    EXPECT_EQ(read_lines_of(longer + "\n" + longer), (L{longer + "\n", longer}));
    EXPECT_EQ(support::without_line_end("a\r\n"), "a");
    EXPECT_EQ(support::without_line_end("a\n"), "a");
    // A carriage return is removed only together with the line feed after it, and only one of
    // them: "a\r" stays as it is, and "a\r\r\n" keeps its first.
    EXPECT_EQ(support::without_line_end("a\r"), "a\r");
    EXPECT_EQ(support::without_line_end("a\r\r\n"), "a\r");
    EXPECT_EQ(support::without_line_end("a"), "a");
}

// Lines read within `limit` up to the first that is not whole, then the rest skipped: what came, and
// whether anything was left to read after the skip.
std::pair<std::vector<support::BoundedLine>, bool> bounded_lines_of(const std::string& data, std::size_t limit) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::thread writer([&] {
        std::size_t at = 0;
        while (at < data.size()) at += static_cast<std::size_t>(::write(fds[1], data.data() + at, data.size() - at));
        ::close(fds[1]);
    });
    support::LineReader reader{support::UniqueFd(fds[0])};
    std::vector<support::BoundedLine> lines;
    while (auto line = reader.next_line_within(limit)) {
        lines.push_back(*line);
        // A cut line ends the loop, since the next read would start in the middle of that line.
        if (!line->whole) break;
    }
    reader.skip_to_end();   // the writer ends only once all it wrote has been read
    const bool left = reader.next_line_within(limit).has_value();
    writer.join();
    return {lines, left};
}

TEST(LineReader, ALineLongerThanTheLimitIsCutThereAndTheRestSkipped) {
    using B = support::BoundedLine;
    struct Case {
        std::string data;
        std::size_t limit;
        std::vector<B> lines;
    };
    const std::string big(300000, 'x');   // more than the buffer and the pipe hold
    // With limit 4, "defgh\n" comes back as "defg" and not whole, and "ij" is never returned.
    // "abcde" with limit 5 is whole because the input ends there. Limit 0 gives an empty line
    // marked as cut, which differs from the nullopt that means the end.
    for (const auto& c : std::vector<Case>{
             {"abc\ndefgh\nij\n", 4, {{"abc\n", true}, {"defg", false}}},
             {"abc\ndefg\n", 5, {{"abc\n", true}, {"defg\n", true}}},   // the line end counts
             {"abcde", 5, {{"abcde", true}}},                            // a last line without one
             {"abcdef", 5, {{"abcde", false}}},
             {"\n" + big + "\nnever seen\n", 10, {{"\n", true}, {"xxxxxxxxxx", false}}},
             {big + "\n", 0, {{"", false}}},
         }) {
        const auto [lines, left] = bounded_lines_of(c.data, c.limit);
        ASSERT_EQ(lines.size(), c.lines.size()) << c.data.substr(0, 20);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, c.lines[i].text) << i;
            EXPECT_EQ(lines[i].whole, c.lines[i].whole) << i;
        }
        EXPECT_FALSE(left);
    }
}

TEST(LineReader, EmptyLinesAlreadyReadAreTakenPastAtOnce) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const std::string data = "\n\n\na\n\n\r\n";
    // Eight bytes fit in the pipe, so no writer thread is needed here.
    ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fds[1]);
    support::LineReader reader{support::UniqueFd(fds[0])};
    // Only bytes already in the reader's buffer are looked at, so the result is 0 although the
    // pipe holds data. The first next_line brings in the rest as well, and the two line feeds
    // after it can then be taken without another read.
    EXPECT_EQ(reader.take_empty_lines(), 0u);   // nothing read yet
    EXPECT_EQ(reader.next_line(), "\n");
    EXPECT_EQ(reader.take_empty_lines(), 2u);
    EXPECT_EQ(reader.take_empty_lines(), 0u);
    EXPECT_EQ(reader.next_line(), "a\n");
    EXPECT_EQ(reader.take_empty_lines(), 1u);
    EXPECT_EQ(reader.next_line(), "\r\n");   // a line with a carriage return is not taken as empty
    EXPECT_EQ(reader.next_line(), std::nullopt);
}

TEST(LineReader, AppendedLinesNeverHoldMoreThanTheLimitCapacityIncluded) {
    using A = support::LineReader::Appended;
    struct Case {
        std::string data;
        std::size_t limit;
        std::vector<A> results;
        std::string text;   // what the text holds after them
    };
    const std::string big(300000, 'x');
    // The limit covers the whole text, not one line. With limit 5, "ab\n" uses three bytes and
    // leaves room for two, so "cd" is added without its line end and the result is past_limit.
    // With limit 6 both lines fit exactly.
    for (const auto& c : std::vector<Case>{
             {"ab\ncd\n", 6, {A::line, A::line, A::none}, "ab\ncd\n"},
             {"ab\ncd\nef", 100, {A::line, A::line, A::line, A::none}, "ab\ncd\nef"},
             {"ab\ncd\n", 5, {A::line, A::past_limit}, "ab\ncd"},
             {big + "\n", big.size() + 1, {A::line, A::none}, big + "\n"},
             {big + "\n", big.size(), {A::past_limit}, big},
             {"", 10, {A::none}, ""},
         }) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        std::thread writer([&] {
            std::size_t at = 0;
            while (at < c.data.size()) at += static_cast<std::size_t>(::write(fds[1], c.data.data() + at, c.data.size() - at));
            ::close(fds[1]);
        });
        support::LineReader reader{support::UniqueFd(fds[0])};
        std::string text;
        std::vector<A> results;
        for (std::size_t i = 0; i < c.results.size(); ++i) {
            results.push_back(reader.append_line_within(text, c.limit));
            // An empty string already has some capacity without allocating, which may exceed a
            // small limit such as 5, so the larger of the two is the bound. Ordinary string growth
            // could reserve more than the limit even while the text itself stays within it.
            EXPECT_LE(text.capacity(), std::max(c.limit, std::string().capacity())) << c.data.substr(0, 20);
        }
        reader.skip_to_end();
        writer.join();
        EXPECT_EQ(results, c.results) << c.data.substr(0, 20);
        EXPECT_EQ(text, c.text) << c.data.substr(0, 20);
    }
}

}  // namespace
}  // namespace quib
