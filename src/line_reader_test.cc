#include "line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "freed_watch_for_test.h"
#include "pipe_for_test.h"

namespace resolver {
namespace {

using lines = std::vector<std::string>;

// Hands out `pieces` in order, each as far as the room asked for allows (the rest of a piece
// comes with the next read), then the end of input, or a failed read with `fails_at_end`.
// Pieces must not be empty. Counts the reads.
class scripted_source final : public byte_source {
 public:
  explicit scripted_source(std::vector<std::string> pieces, bool fails_at_end = false)
      : pieces_(std::move(pieces)), fails_at_end_(fails_at_end) {}

  long read(std::span<char> into) override {
    ++reads;
    EXPECT_FALSE(into.empty());
    if (next_ == pieces_.size()) return fails_at_end_ ? -1 : 0;
    const std::string& piece = pieces_[next_];
    const std::size_t n = std::min(into.size(), piece.size() - offset_);
    std::memcpy(into.data(), piece.data() + offset_, n);
    offset_ += n;
    if (offset_ == piece.size()) {
      ++next_;
      offset_ = 0;
    }
    return static_cast<long>(n);
  }

  // The bytes never read.
  std::string unread() const {
    std::string rest;
    for (std::size_t i = next_; i < pieces_.size(); ++i) {
      rest += pieces_[i].substr(i == next_ ? offset_ : 0);
    }
    return rest;
  }

  int reads = 0;

 private:
  std::vector<std::string> pieces_;
  bool fails_at_end_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
};

// All lines the reader gives until it gives none; then checks that it gives none again without
// reading.
lines all_lines(line_reader& reader, scripted_source& source) {
  lines out;
  while (auto line = reader.next()) out.emplace_back(line->data(), line->size());
  const int reads = source.reads;
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_EQ(source.reads, reads) << "read again after the end";
  return out;
}

// All lines the reader gives for `pieces`, with the standard sizes.
lines lines_of(std::vector<std::string> pieces, bool fails_at_end = false) {
  scripted_source source(std::move(pieces), fails_at_end);
  line_reader reader(source);
  return all_lines(reader, source);
}

TEST(line_reader, splits_at_line_feeds_however_the_bytes_arrive) {
  const struct {
    std::vector<std::string> pieces;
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
      {{"\r", "\r"}, {"\r"}},
      {{std::string("\0\xFF\n", 3)}, {std::string("\0\xFF", 2)}},  // other bytes pass
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines_of(c.pieces), c.expected) << testing::PrintToString(c.pieces);
  }
}

TEST(line_reader, a_failed_read_ends_the_input_like_its_end) {
  EXPECT_EQ(lines_of({}, true), lines{});
  EXPECT_EQ(lines_of({"a\n"}, true), lines{"a"});
  EXPECT_EQ(lines_of({"a\nb", "c\r"}, true), (lines{"a", "bc"}));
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
        EXPECT_EQ(lines_of({before + line + (cr ? "\r" : "")}), expected);
      }
    }
  }
}

TEST(line_reader, holds_lines_up_to_the_limit_and_ends_at_one_byte_more) {
  const std::string a(1048575, 'a');
  EXPECT_EQ(lines_of({a + "\nok\n"}), (lines{a, "ok"}));
  EXPECT_EQ(lines_of({"x\n" + a + "\nok\n"}), (lines{"x", a, "ok"}));
  EXPECT_EQ(lines_of({a + "a\nlost\n"}), lines{});
  EXPECT_EQ(lines_of({"x\n" + a + "a\nlost\n"}), lines{"x"});

  const std::string crlf(1048574, 'c');
  EXPECT_EQ(lines_of({crlf + "\r\nok\n"}), (lines{crlf, "ok"}));
  EXPECT_EQ(lines_of({crlf + "c\r\nlost\n"}), lines{});

  EXPECT_EQ(lines_of({a}), lines{a});  // last line without a line end
  EXPECT_EQ(lines_of({a + "a"}), lines{});
  EXPECT_EQ(lines_of({crlf + "c\r"}), lines{});
}

TEST(line_reader, reads_only_while_no_line_is_waiting_and_stops_at_a_line_over_the_limit) {
  scripted_source source({"a\nb\n", "c\n", std::string(1048576, 'd'), "\nrest\n"});
  line_reader reader(source);
  ASSERT_TRUE(reader.next());
  ASSERT_TRUE(reader.next());
  EXPECT_EQ(source.reads, 1);
  ASSERT_TRUE(reader.next());
  EXPECT_EQ(source.reads, 2);
  EXPECT_EQ(all_lines(reader, source), lines{});
  EXPECT_EQ(source.unread(), "\nrest\n");
}

TEST(line_reader, buffer_grows_only_as_a_line_needs_and_never_shrinks) {
  const struct {
    std::size_t line;  // bytes before the line feed
    std::size_t capacity;
  } cases[] = {
      {65535, 65536},   {65536, 131072},   {131071, 131072},
      {131072, 262144}, {524288, 1048576}, {1048575, 1048576},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    scripted_source source({"short\n", std::string(c.line, 'b') + "\n", "s\n"});
    line_reader reader(source);
    ASSERT_TRUE(reader.next());
    EXPECT_EQ(reader.capacity(), 65536u);
    ASSERT_TRUE(reader.next());
    EXPECT_EQ(reader.capacity(), c.capacity);
    ASSERT_TRUE(reader.next());
    EXPECT_EQ(reader.capacity(), c.capacity);
  }
}

TEST(line_reader, first_buffer_and_line_limit_are_settable) {
  scripted_source source({"12\n", "1234\n", "123456789\n", "12\n", "1234567890\nlost\n"});
  line_reader reader(source, 3, 10);
  EXPECT_EQ(reader.capacity(), 3u);
  std::vector<std::size_t> capacities;
  while (reader.next()) capacities.push_back(reader.capacity());
  EXPECT_EQ(capacities, (std::vector<std::size_t>{3, 6, 10, 10}));
  EXPECT_EQ(source.unread(), "\nlost\n");

  scripted_source last({"123456789"});
  line_reader small(last, 1, 10);
  EXPECT_EQ(all_lines(small, last), lines{"123456789"});
}

// The buffers hold whole lines, the handshake's token among them: each buffer is overwritten
// before it is freed, the ones a longer line outgrows as soon as it does, the last one when the
// reader ends.
TEST(line_reader_memory, no_freed_buffer_holds_a_line) {
  const std::string token = "ops_line-reader-token-0123456789";
  const struct {
    const char* what;
    std::string input;
    std::size_t capacity;  // at the end
  } cases[] = {
      {"a line in the first buffer", token + "\n", 65536},
      {"a line that outgrows the first buffer", token + std::string(70000, 'x') + "\n", 131072},
      {"a line moved to the front, then grown three times",
       "short\n" + token + std::string(300000, 'x') + "\n", 524288},
      {"a line over the limit", token + std::string(1048576, 'x') + "\n", 1048576},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scripted_source source({c.input});  // made before the watch: it holds the token too
    mem::testing_freed::freed_watch watch(token);
    {
      line_reader reader(source);
      while (reader.next()) {
      }
      EXPECT_EQ(reader.capacity(), c.capacity);
      EXPECT_EQ(watch.hits(), 0) << "in a buffer the line outgrew";
    }
    EXPECT_EQ(watch.hits(), 0) << "in the buffer the reader had last";
  }
}

// The reader over a real descriptor.
using namespace testing_pipes;

lines lines_of_pipe(std::vector<std::string> chunks) {
  const fd_pair p = make_pipe();
  std::thread feeder = feed(p.write_end, std::move(chunks));
  fd_source source(p.read_end);
  line_reader reader(source);
  lines out;
  while (auto line = reader.next()) out.emplace_back(line->data(), line->size());
  EXPECT_FALSE(reader.next().has_value());
  ::close(p.read_end);
  feeder.join();
  return out;
}

TEST(line_reader, reads_lines_from_a_pipe) {
  EXPECT_EQ(lines_of_pipe({"ab", "c\nd\r", "\ne\n", "f"}), (lines{"abc", "d", "e", "f"}));
  const std::string filling(65536, 'f');
  EXPECT_EQ(lines_of_pipe({"x\n", filling}), (lines{"x", filling}));
}

TEST(line_reader, leaves_a_pipe_unread_after_a_line_over_the_limit) {
  const fd_pair p = make_pipe();
  std::thread feeder = feed(p.write_end, {std::string(1048576, 'a'), "rest\n"}, false);
  fd_source source(p.read_end);
  line_reader reader(source);
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_EQ(read_all(p.read_end), "rest\n");
  feeder.join();
  ::close(p.read_end);
}

}  // namespace
}  // namespace resolver
