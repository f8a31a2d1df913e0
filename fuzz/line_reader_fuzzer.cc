// The line reader with small buffer sizes, fed in arbitrary pieces, with or without a failed read,
// against a plain splitter written here: every line handed out must be the splitter's next line,
// and nothing may follow the splitter's last. Also checks that the reader asks for room only when
// it has some, never reads while a complete line waits in its buffer, never reads after the end,
// and keeps its buffer between its first size and the line limit, never shrinking it.
//
// Input: first buffer (1 byte), line limit (2 bytes), failure (2 bytes), number of piece sizes
// (1 byte), the piece sizes (1 byte each), then the bytes to read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.h"
#include "check.h"
#include "line_reader.h"

namespace resolver::fuzz {
namespace {

struct reference {
  std::vector<std::string_view> lines;
  // Where each line's successor starts.
  std::vector<std::size_t> next_begins;
  // Where a line over the limit starts, when one ends the input.
  std::optional<std::size_t> over_limit_at;
};

// Splits `in` as the reader must: at each line feed, dropping one carriage return before it; the
// bytes after the last line feed form one more line, dropping one carriage return at its end. A
// line that has `max_line` bytes or more before its line feed (or before the end) ends it all.
reference split(std::string_view in, std::size_t max_line) {
  reference ref;
  std::size_t start = 0;
  std::size_t i = 0;
  for (; i < in.size(); ++i) {
    if (i - start >= max_line) break;
    if (in[i] != '\n') continue;
    std::string_view line = in.substr(start, i - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ref.lines.push_back(line);
    ref.next_begins.push_back(i + 1);
    start = i + 1;
  }
  if (i - start >= max_line) {
    ref.over_limit_at = start;
  } else if (start < in.size()) {
    std::string_view line = in.substr(start);
    if (line.back() == '\r') line.remove_suffix(1);
    ref.lines.push_back(line);
    ref.next_begins.push_back(in.size());
  }
  return ref;
}

// Hands out `input` in pieces of the scripted sizes, taken in turn (0 stands for as much as fits),
// each cut to the room asked for; at the end of `input`, the end of input or a failed read.
class scripted_source final : public byte_source {
 public:
  scripted_source(std::string_view input, std::vector<std::size_t> piece_sizes, bool fails)
      : input_(input), piece_sizes_(std::move(piece_sizes)), fails_(fails) {}

  long read(std::span<char> into) override {
    require(!ended_, "no read after the end of input");
    require(!reader_done, "no read after the reader gave no line");
    require(!into.empty(), "the room asked for is not empty");
    require(std::memchr(input_.data() + handed_out, '\n', delivered - handed_out) == nullptr,
            "no read while a complete line waits in the buffer");
    if (delivered == input_.size()) {
      ended_ = true;
      return fails_ ? -1 : 0;
    }
    std::size_t n = std::min(into.size(), input_.size() - delivered);
    if (!piece_sizes_.empty()) {
      const std::size_t piece = piece_sizes_[reads_ % piece_sizes_.size()];
      if (piece > 0) n = std::min(n, piece);
    }
    ++reads_;
    std::memcpy(into.data(), input_.data() + delivered, n);
    delivered += n;
    return static_cast<long>(n);
  }

  std::size_t delivered = 0;   // bytes read so far
  std::size_t handed_out = 0;  // bytes up to the end of the last line handed out
  bool reader_done = false;    // the reader gave no line

 private:
  std::string_view input_;
  std::vector<std::size_t> piece_sizes_;
  bool fails_;
  bool ended_ = false;
  std::size_t reads_ = 0;
};

struct header {
  std::size_t first_buffer;
  std::size_t max_line;
  std::optional<std::size_t> fail_at;  // bytes read before the failed read
  std::vector<std::size_t> piece_sizes;
};

// Takes the sizes from the front of `data`. False when it is too short to hold them.
bool take_header(std::string_view* data, header* h) {
  const auto byte = [data](std::size_t i) { return static_cast<std::uint8_t>((*data)[i]); };
  if (data->size() < 6) return false;
  h->first_buffer = 1 + byte(0) % 64;
  h->max_line = h->first_buffer + (byte(1) | (byte(2) << 8)) % 3072;
  if (byte(3) & 0x80) h->fail_at = ((byte(3) & 0x7F) << 8) | byte(4);
  const std::size_t pieces = byte(5) % 16;
  if (data->size() < 6 + pieces) return false;
  for (std::size_t i = 0; i < pieces; ++i) h->piece_sizes.push_back(byte(6 + i));
  data->remove_prefix(6 + pieces);
  return true;
}

}  // namespace
}  // namespace resolver::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace resolver::fuzz;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  header h;
  if (!take_header(&input, &h)) return 0;
  const bool fails = h.fail_at && *h.fail_at < input.size();
  if (fails) input = input.substr(0, *h.fail_at);

  const reference ref = split(input, h.max_line);
  scripted_source source(input, h.piece_sizes, fails);
  resolver::line_reader reader(source, h.first_buffer, h.max_line);

  std::size_t capacity = reader.capacity();
  require(capacity == h.first_buffer, "the buffer starts at its first size");
  std::size_t count = 0;
  while (auto line = reader.next()) {
    require(count < ref.lines.size(), "no line after the last one");
    require(std::string_view(line->data(), line->size()) == ref.lines[count], "the same line");
    source.handed_out = ref.next_begins[count];
    ++count;
    require(reader.capacity() >= capacity, "the buffer never shrinks");
    require(reader.capacity() <= h.max_line, "the buffer stays within the line limit");
    capacity = reader.capacity();
    // The line is the caller's now: the reader must not look at it again.
    std::memset(line->data(), '\n', line->size());
  }
  require(count == ref.lines.size(), "every line handed out");
  if (ref.over_limit_at) {
    require(source.delivered == *ref.over_limit_at + h.max_line,
            "reading stops as soon as a line reaches the limit");
  } else {
    require(source.delivered == input.size(), "read to the end");
  }

  source.reader_done = true;
  require(!reader.next(), "no line after the first none");
  require(!reader.next(), "no line after the first none, again");
  return 0;
}
