#include "line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pipe_for_test.h"

namespace resolver {
namespace {

using namespace testing_pipes;

// All lines the reader gives for `chunks` written one at a time.
std::vector<std::string> lines_of(std::vector<std::string> chunks, bool pause = true) {
  const fd_pair p = make_pipe();
  std::thread feeder = feed(p.write_end, std::move(chunks), pause);
  line_reader reader(p.read_end);
  std::vector<std::string> lines;
  while (auto line = reader.next()) lines.emplace_back(line->data(), line->size());
  EXPECT_FALSE(reader.next().has_value());
  ::close(p.read_end);
  feeder.join();
  return lines;
}

using lines = std::vector<std::string>;

TEST(line_reader, splits_at_line_feeds_however_the_bytes_arrive) {
  const struct {
    std::vector<std::string> chunks;
    lines expected;
  } cases[] = {
      {{}, {}},
      {{"a\nb\nc\n"}, {"a", "b", "c"}},        // several lines in one read
      {{"ab", "c\nd", "e\n"}, {"abc", "de"}},  // a line in pieces
      {{"a\n", "b"}, {"a", "b"}},              // last line without a line end
      {{"\n\n"}, {"", ""}},                    // empty lines are lines
      {{"a\r\n", "b\r", "\n"}, {"a", "b"}},    // CR LF, even split between reads
      {{"a\r\r\n"}, {"a\r"}},                  // only one CR goes
      {{"a\rb\n"}, {"a\rb"}},
      {{"\r\n"}, {""}},
      {{"a\n\r"}, {"a", ""}},  // a lone CR after the last line feed
      {{"a\r"}, {"a"}},
      {{std::string("\0\xFF\n", 3)}, {std::string("\0\xFF", 2)}},  // other bytes pass
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines_of(c.chunks), c.expected) << testing::PrintToString(c.chunks);
  }
}

// A last line without a line end that fills the buffer exactly makes it grow just before the
// end of input is seen; the line must come from the grown buffer.
TEST(line_reader, hands_out_a_last_line_without_a_line_end_at_every_buffer_size) {
  const std::size_t sizes[] = {65535, 65536, 65537, 131071, 131072, 262144, 524288, 1048575};
  for (const std::size_t size : sizes) {
    for (const bool cr : {false, true}) {
      for (const std::string before : {"", "x\n"}) {
        SCOPED_TRACE(testing::Message()
                     << size << " bytes, CR " << cr << ", after '" << before << "'");
        const std::string line(cr ? size - 1 : size, 'a');
        lines expected = before.empty() ? lines{} : lines{"x"};
        expected.push_back(line);
        EXPECT_EQ(lines_of({before + line + (cr ? "\r" : "")}, false), expected);
      }
    }
  }
}

constexpr std::size_t kMax = line_reader::kMaxLine;

TEST(line_reader, holds_lines_up_to_the_limit_and_ends_at_one_byte_more) {
  const std::string a(kMax - 1, 'a');
  EXPECT_EQ(lines_of({a + "\nok\n"}, false), (lines{a, "ok"}));
  EXPECT_EQ(lines_of({"x\n" + a + "\nok\n"}, false), (lines{"x", a, "ok"}));
  EXPECT_EQ(lines_of({a + "a\nlost\n"}, false), (lines{}));
  EXPECT_EQ(lines_of({"x\n" + a + "a\nlost\n"}, false), (lines{"x"}));

  const std::string crlf(kMax - 2, 'c');
  EXPECT_EQ(lines_of({crlf + "\r\nok\n"}, false), (lines{crlf, "ok"}));
  EXPECT_EQ(lines_of({crlf + "c\r\nlost\n"}, false), (lines{}));

  EXPECT_EQ(lines_of({a}, false), (lines{a}));  // last line without a line end
  EXPECT_EQ(lines_of({a + "a"}, false), (lines{}));
}

TEST(line_reader, reads_nothing_more_after_a_line_over_the_limit) {
  const fd_pair p = make_pipe();
  std::thread feeder = feed(p.write_end, {std::string(kMax, 'a'), "rest\n"}, false);
  line_reader reader(p.read_end);
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_EQ(read_all(p.read_end), "rest\n");
  feeder.join();
  ::close(p.read_end);
}

TEST(line_reader, buffer_grows_only_as_a_line_needs_and_never_shrinks) {
  const fd_pair p = make_pipe();
  std::thread feeder = feed(p.write_end, {"short\n", std::string(100000, 'b') + "\n", "s\n"});
  line_reader reader(p.read_end);
  ASSERT_TRUE(reader.next());
  EXPECT_EQ(reader.capacity(), line_reader::kFirstBuffer);
  ASSERT_TRUE(reader.next());
  EXPECT_EQ(reader.capacity(), 2 * line_reader::kFirstBuffer);
  ASSERT_TRUE(reader.next());
  EXPECT_EQ(reader.capacity(), 2 * line_reader::kFirstBuffer);
  feeder.join();
  ::close(p.read_end);
}

TEST(line_reader, a_failed_read_ends_the_input) {
  const int dir = ::open(".", O_RDONLY);  // read(2) on a directory fails
  ASSERT_GE(dir, 0);
  line_reader reader(dir);
  EXPECT_FALSE(reader.next().has_value());
  ::close(dir);
  line_reader closed(-1);
  EXPECT_FALSE(closed.next().has_value());
}

TEST(line_reader, waits_on_a_non_blocking_descriptor) {
  const fd_pair p = make_pipe();
  ::fcntl(p.read_end, F_SETFL, ::fcntl(p.read_end, F_GETFL) | O_NONBLOCK);
  std::thread feeder = feed(p.write_end, {"a", "b\n", "c\n"});
  line_reader reader(p.read_end);
  auto first = reader.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string(first->data(), first->size()), "ab");
  feeder.join();
  ::close(p.read_end);
}

}  // namespace
}  // namespace resolver
