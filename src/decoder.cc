#include "decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "memory/wipe.h"
#include "swar.h"
#include "utf8.h"

namespace resolver {
namespace {

// Bytes of a string that need a look of their own: its end, an escape, a control byte, and
// (when decoding, for the UTF-8 check) every byte from 0x80 up.
inline const char* find_string_special(const char* p, const char* end, bool non_ascii_counts) {
  const std::uint64_t high_mask = non_ascii_counts ? swar::kHighs : 0;
  return swar::find_first(p, end, [high_mask](std::uint64_t w) {
    return swar::bytes_equal_to(w, '"') | swar::bytes_equal_to(w, '\\') |
           swar::bytes_below_space(w) | (w & high_mask);
  });
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// REQUIRES: the four bytes at `p` are hexadecimal digits.
inline unsigned hex4(const char* p) {
  return static_cast<unsigned>((hex_value(p[0]) << 12) | (hex_value(p[1]) << 8) |
                               (hex_value(p[2]) << 4) | hex_value(p[3]));
}

void append_utf8(unsigned cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Whether `key` spells `name` (lower-case ASCII letters) ignoring ASCII case, with U+212A
// KELVIN SIGN standing for k and U+017F LATIN SMALL LETTER LONG S for s.
bool key_is(std::string_view key, std::string_view name) {
  std::size_t i = 0;
  for (char c : name) {
    if (i >= key.size()) return false;
    const char b = key[i];
    if (static_cast<unsigned char>(b) < 0x80) {
      if ((b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b) != c) return false;
      i += 1;
    } else if (c == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
    } else if (c == 's' && key.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else {
      return false;
    }
  }
  return i == key.size();
}

// A cursor over one line that validates as it goes. Every method that returns bool leaves the
// cursor past what it consumed on success; on failure the line is rejected as a whole, so the
// position no longer matters.
class scanner {
 public:
  explicit scanner(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}
  ~scanner() { mem::wipe(&scratch_, scratch_written_); }  // it may have held a token
  scanner(const scanner&) = delete;
  scanner& operator=(const scanner&) = delete;

  bool at_end() const { return p_ == end_; }
  std::size_t bytes_left() const { return static_cast<std::size_t>(end_ - p_); }
  bool peek_is(char c) const { return p_ != end_ && *p_ == c; }
  bool consume(char c) {
    if (!peek_is(c)) return false;
    ++p_;
    return true;
  }
  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // Opens the line's outermost object: nesting level 1.
  void open_top_object() {
    ++p_;
    depth_ = 1;
    set_kind(1, true);
  }

  // Reads a string at the cursor into `out`: a view of the line when decoding changes no byte,
  // otherwise of the scratch text, valid until the next read (take_scratch() keeps it).
  bool read_string(std::string_view* out);
  bool last_in_scratch() const { return in_scratch_; }
  std::string take_scratch() {
    std::string t = std::move(scratch_);
    scratch_ = std::string();
    scratch_written_ = 0;
    return t;
  }

  // Reads a number written as an integer within the range of int64_t.
  bool read_int(std::int64_t* out);

  // Validates one value of any kind at the cursor, nested values included, without storing it.
  bool skip_value();

 private:
  bool skip_string_body(const char** close);
  bool read_string_slow(const char* start, const char* q, std::string_view* out);
  bool skip_number();
  bool member_key();  // "key" ws ':' within a skipped object

  bool push(bool is_object) {
    if (depth_ == kMaxDepth) return false;
    ++depth_;
    set_kind(depth_, is_object);
    return true;
  }
  void set_kind(int level, bool is_object) {
    if (level / 64 >= kind_words_ready_) {  // levels are reached one at a time
      kinds_[level / 64] = 0;
      kind_words_ready_ = level / 64 + 1;
    }
    const std::uint64_t bit = std::uint64_t{1} << (level % 64);
    if (is_object) {
      kinds_[level / 64] |= bit;
    } else {
      kinds_[level / 64] &= ~bit;
    }
  }
  bool is_object(int level) const { return (kinds_[level / 64] >> (level % 64)) & 1; }

  const char* p_;
  const char* end_;
  int depth_ = 0;
  // Bit set: that level is an object. Words are cleared as nesting first reaches them, so a
  // flat line costs no clearing of the whole table.
  std::array<std::uint64_t, kMaxDepth / 64 + 1> kinds_;
  int kind_words_ready_ = 0;
  std::string scratch_;
  std::size_t scratch_written_ = 0;  // bytes of scratch_'s buffer that any read wrote
  bool in_scratch_ = false;
};

bool scanner::read_string(std::string_view* out) {
  const char* start = ++p_;  // past the opening quote
  const char* q = start;
  for (;;) {
    q = find_string_special(q, end_, true);
    if (q == end_) return false;
    const unsigned char c = static_cast<unsigned char>(*q);
    if (c == '"') {
      *out = std::string_view(start, static_cast<std::size_t>(q - start));
      in_scratch_ = false;
      p_ = q + 1;
      return true;
    }
    if (c == '\\' || c < 0x20) break;
    // A byte from 0x80 up: a well-formed character stays as it is, anything else needs repair.
    const std::size_t n = utf8_sequence_length(reinterpret_cast<const unsigned char*>(q),
                                               reinterpret_cast<const unsigned char*>(end_));
    if (n == 0) break;
    q += n;
  }
  return read_string_slow(start, q, out);
}

// The string from `start` needs changes from `q` on: find its end first, proving its syntax,
// then decode into scratch sized once for the worst case (one byte can become three), so that
// the buffer never moves while it is written.
bool scanner::read_string_slow(const char* start, const char* q, std::string_view* out) {
  p_ = q;
  const char* close;
  if (!skip_string_body(&close)) return false;
  const std::size_t worst = 3 * static_cast<std::size_t>(close - start);
  if (worst > scratch_.capacity()) {
    // Growing releases the buffer, which may hold a token: overwrite it first.
    mem::wipe(&scratch_, scratch_written_);
    scratch_written_ = 0;
    scratch_.reserve(worst);
  }
  scratch_.clear();
  scratch_.append(start, q);
  while (q < close) {
    const unsigned char c = static_cast<unsigned char>(*q);
    if (c == '\\') {
      const char e = q[1];
      q += 2;
      switch (e) {
        case 'b':
          scratch_.push_back('\b');
          break;
        case 'f':
          scratch_.push_back('\f');
          break;
        case 'n':
          scratch_.push_back('\n');
          break;
        case 'r':
          scratch_.push_back('\r');
          break;
        case 't':
          scratch_.push_back('\t');
          break;
        case 'u': {
          unsigned cp = hex4(q);
          q += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (q < close && q[0] == '\\' && q[1] == 'u') {
              const unsigned lo = hex4(q + 2);
              if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                q += 6;
                append_utf8(cp, &scratch_);
                break;
              }
            }
            scratch_.append(kReplacement);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            scratch_.append(kReplacement);
          } else {
            append_utf8(cp, &scratch_);
          }
          break;
        }
        default:
          scratch_.push_back(e);
          break;  // one of " \ /
      }
    } else if (c < 0x80) {
      scratch_.push_back(static_cast<char>(c));
      ++q;
    } else {
      const std::size_t n = utf8_sequence_length(reinterpret_cast<const unsigned char*>(q),
                                                 reinterpret_cast<const unsigned char*>(close));
      if (n == 0) {
        scratch_.append(kReplacement);
        ++q;
      } else {
        scratch_.append(q, n);
        q += n;
      }
    }
  }
  scratch_written_ = std::max(scratch_written_, scratch_.size());
  *out = scratch_;
  in_scratch_ = true;
  return true;
}

// From inside a string to just past its closing quote. Bytes from 0x80 up need no check here:
// decoding repairs them.
bool scanner::skip_string_body(const char** close) {
  const char* q = p_;
  for (;;) {
    q = find_string_special(q, end_, false);
    if (q == end_) return false;
    const unsigned char c = static_cast<unsigned char>(*q);
    if (c == '"') {
      *close = q;
      p_ = q + 1;
      return true;
    }
    if (c < 0x20) return false;
    // An escape.
    if (end_ - q < 2) return false;
    switch (q[1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        q += 2;
        break;
      case 'u':
        if (end_ - q < 6) return false;
        for (int i = 2; i < 6; ++i) {
          if (hex_value(q[i]) < 0) return false;
        }
        q += 6;
        break;
      default:
        return false;
    }
  }
}

bool scanner::skip_number() {
  const char* q = p_;
  if (q != end_ && *q == '-') ++q;
  if (q == end_ || !is_digit(*q)) return false;
  if (*q == '0') {
    ++q;
  } else {
    while (q != end_ && is_digit(*q)) ++q;
  }
  if (q != end_ && *q == '.') {
    ++q;
    if (q == end_ || !is_digit(*q)) return false;
    while (q != end_ && is_digit(*q)) ++q;
  }
  if (q != end_ && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q != end_ && (*q == '+' || *q == '-')) ++q;
    if (q == end_ || !is_digit(*q)) return false;
    while (q != end_ && is_digit(*q)) ++q;
  }
  p_ = q;
  return true;
}

bool scanner::read_int(std::int64_t* out) {
  const char* q = p_;
  const bool negative = q != end_ && *q == '-';
  if (negative) ++q;
  if (q == end_ || !is_digit(*q)) return false;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  if (*q == '0') {
    ++q;  // a digit after it is caught by the caller as a stray byte
  } else {
    while (q != end_ && is_digit(*q)) {
      const auto d = static_cast<std::uint64_t>(*q - '0');
      if (magnitude > (limit - d) / 10) return false;
      magnitude = magnitude * 10 + d;
      ++q;
    }
  }
  if (q != end_ && (*q == '.' || *q == 'e' || *q == 'E')) return false;
  p_ = q;
  *out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

bool scanner::member_key() {
  if (!peek_is('"')) return false;
  ++p_;
  const char* close;
  if (!skip_string_body(&close)) return false;
  skip_ws();
  return consume(':');
}

bool scanner::skip_value() {
  const int base = depth_;
  for (;;) {
    // A value is due.
    skip_ws();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        if (!push(true)) return false;
        ++p_;
        skip_ws();
        if (consume('}')) {
          --depth_;
          break;
        }
        if (!member_key()) return false;
        continue;
      case '[':
        if (!push(false)) return false;
        ++p_;
        skip_ws();
        if (consume(']')) {
          --depth_;
          break;
        }
        continue;
      case '"': {
        ++p_;
        const char* close;
        if (!skip_string_body(&close)) return false;
        break;
      }
      case 't':
        if (!literal("true")) return false;
        break;
      case 'f':
        if (!literal("false")) return false;
        break;
      case 'n':
        if (!literal("null")) return false;
        break;
      default:
        if (!skip_number()) return false;
        break;
    }
    // A value has ended: close what it ends, until another value is due or all is skipped.
    for (;;) {
      if (depth_ == base) return true;
      skip_ws();
      if (p_ == end_) return false;
      const bool in_object = is_object(depth_);
      if (*p_ == ',') {
        ++p_;
        if (in_object) {
          skip_ws();
          if (!member_key()) return false;
        }
        break;
      }
      if (*p_ != (in_object ? '}' : ']')) return false;
      ++p_;
      --depth_;
    }
  }
}

// Decodes a line whose value must be an object or null, handing each member's key to
// `on_member` with the cursor at its value; `on_member` must consume the value or fail.
template <class OnMember>
bool decode_object(std::string_view line, OnMember&& on_member) {
  scanner s(line);
  s.skip_ws();
  if (s.peek_is('n')) {
    if (!s.literal("null")) return false;
    s.skip_ws();
    return s.at_end();
  }
  if (!s.peek_is('{')) return false;
  s.open_top_object();
  s.skip_ws();
  if (s.consume('}')) {
    s.skip_ws();
    return s.at_end();
  }
  for (;;) {
    std::string_view key;
    if (!s.peek_is('"') || !s.read_string(&key)) return false;
    s.skip_ws();
    if (!s.consume(':')) return false;
    s.skip_ws();
    if (!on_member(s, key)) return false;  // `key` may die here: it can view the scratch
    s.skip_ws();
    if (s.consume(',')) {
      s.skip_ws();
      continue;
    }
    if (!s.consume('}')) return false;
    s.skip_ws();
    return s.at_end();
  }
}

// A text field of a record that the line may give more than once. Each value is written over
// the one before in the same buffer while it fits, so a repeat costs its own length, and what
// a longer earlier value left past the end stays there for the owner's wipe of the whole
// capacity. A buffer that a longer value outgrows is overwritten, as far as values ever reached,
// before it is released.
class text_slot {
 public:
  explicit text_slot(std::string* field) : field_(field) {}  // REQUIRES: *field is empty
  text_slot(const text_slot&) = delete;
  text_slot& operator=(const text_slot&) = delete;

  void store(std::string_view v) {
    if (v.size() > field_->capacity()) {
      mem::wipe(field_, written_);
      written_ = 0;
    }
    field_->assign(v);
    written_ = std::max(written_, v.size());
  }

 private:
  std::string* field_;
  std::size_t written_ = 0;  // bytes of the field's buffer that any value wrote
};

bool read_text(scanner& s, text_slot* slot) {
  if (s.peek_is('n')) return s.literal("null");
  std::string_view v;
  if (!s.peek_is('"') || !s.read_string(&v)) return false;
  slot->store(v);
  return true;
}

// The references of a line as its `refs` keys give them. A later `refs` writes over the texts
// of the earlier ones from the front, but a null element keeps the text that the latest earlier
// `refs` reaching that position put there, even past the end of the one just before; `refs`
// given as null or as [] forgets them all.
class refs_reader {
 public:
  explicit refs_reader(request* out) : out_(out) {}  // REQUIRES: out->refs is empty

  // Reads one `refs` value at the cursor.
  bool read(scanner& s);

  // Leaves the record with the elements of the last `refs` alone.
  void finish() { out_->refs.resize(listed_); }

 private:
  void forget() {
    out_->refs.clear();
    listed_ = 0;
  }

  request* out_;
  // While the line is read, out_->refs holds every position an earlier `refs` reached since
  // the last forget(); the latest `refs` has the first listed_ of them.
  std::size_t listed_ = 0;
};

bool refs_reader::read(scanner& s) {
  if (s.peek_is('n')) {
    if (!s.literal("null")) return false;
    forget();
    return true;
  }
  if (!s.consume('[')) return false;
  s.skip_ws();
  if (s.consume(']')) {
    forget();
    return true;
  }
  std::vector<std::string_view>& refs = out_->refs;
  const std::size_t known = refs.size();
  // Room for as many elements as the rest of the line could hold ("", is three bytes) at once:
  // growing by copies would touch every page twice, and pages never written cost nothing.
  refs.reserve(s.bytes_left() / 3 + 1);
  for (std::size_t i = 0;; ++i) {
    if (s.peek_is('"')) {
      std::string_view v;
      if (!s.read_string(&v)) return false;
      if (s.last_in_scratch()) v = out_->store.keep(s.take_scratch());
      if (i < known) {
        refs[i] = v;
      } else {
        refs.push_back(v);
      }
    } else {
      if (!s.literal("null")) return false;
      if (i >= known) refs.emplace_back();  // else the earlier text stays
    }
    s.skip_ws();
    if (s.consume(',')) {
      s.skip_ws();
      continue;
    }
    if (!s.consume(']')) return false;
    listed_ = i + 1;
    return true;
  }
}

}  // namespace

bool decode(std::string_view line, hello* out) {
  text_slot token(&out->token);
  text_slot version(&out->version);
  return decode_object(line, [&token, &version](scanner& s, std::string_view key) {
    if (key_is(key, "token")) return read_text(s, &token);
    if (key_is(key, "version")) return read_text(s, &version);
    return s.skip_value();
  });
}

bool decode(std::string_view line, request* out) {
  refs_reader refs(out);
  const bool decoded = decode_object(line, [out, &refs](scanner& s, std::string_view key) {
    if (key_is(key, "id")) {
      if (s.peek_is('n')) return s.literal("null");
      return s.read_int(&out->id);
    }
    if (key_is(key, "refs")) return refs.read(s);
    return s.skip_value();
  });
  if (!decoded) return false;
  refs.finish();
  return true;
}

}  // namespace resolver
