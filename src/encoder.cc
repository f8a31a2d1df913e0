#include "encoder.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "swar.h"
#include "utf8.h"

namespace resolver {
namespace {

// The first byte in [p, end) that is not written as itself unexamined.
inline const char* find_unplain(const char* p, const char* end) {
  return swar::find_first(p, end, [](std::uint64_t w) {
    return swar::bytes_below_space(w) | swar::bytes_from_0x80(w) | swar::bytes_equal_to(w, '"') |
           swar::bytes_equal_to(w, '\\') | swar::bytes_equal_to(w, '<') |
           swar::bytes_equal_to(w, '>') | swar::bytes_equal_to(w, '&');
  });
}

// Appends to a string through a raw cursor: the string is grown ahead of the cursor and cut back
// to what was written when the sink ends, so that small appends cost no call each.
class sink {
 public:
  explicit sink(std::string* out) : out_(out), used_(out->size()) {}
  ~sink() { out_->resize(used_); }
  sink(const sink&) = delete;
  sink& operator=(const sink&) = delete;

  // A cursor with room for `n` bytes; advance() by what was written. The size runs a little
  // ahead of the cursor (it is zero-filled, so it touches memory) but never past the capacity
  // while the capacity suffices.
  char* room(std::size_t n) {
    if (out_->size() - used_ < n) {
      const std::size_t need = used_ + n;
      out_->resize(std::max(need, std::min(out_->capacity(), need + used_ / 8 + 64)));
    }
    return out_->data() + used_;
  }
  void advance(std::size_t n) { used_ += n; }

  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void put(std::string_view s) {
    if (s.empty()) return;  // an empty view may hold no pointer at all
    std::memcpy(room(s.size()), s.data(), s.size());
    used_ += s.size();
  }

 private:
  std::string* out_;
  std::size_t used_;
};

void put_string(std::string_view text, sink& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* p = text.data();
  const char* const end = p + text.size();
  out.put('"');
  for (;;) {
    const char* run = p;
    p = find_unplain(p, end);
    out.put(std::string_view(run, static_cast<std::size_t>(p - run)));
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      const auto* u = reinterpret_cast<const unsigned char*>(p);
      const std::size_t n = utf8_sequence_length(u, reinterpret_cast<const unsigned char*>(end));
      if (n == 0) {
        out.put("\\ufffd");
        p += 1;
      } else if (n == 3 && u[0] == 0xE2 && u[1] == 0x80 && (u[2] == 0xA8 || u[2] == 0xA9)) {
        out.put(u[2] == 0xA8 ? "\\u2028" : "\\u2029");
        p += 3;
      } else {
        out.put(std::string_view(p, n));
        p += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out.put("\\\"");
        break;
      case '\\':
        out.put("\\\\");
        break;
      case '\b':
        out.put("\\b");
        break;
      case '\t':
        out.put("\\t");
        break;
      case '\n':
        out.put("\\n");
        break;
      case '\f':
        out.put("\\f");
        break;
      case '\r':
        out.put("\\r");
        break;
      case '<':
        out.put("\\u003c");
        break;
      case '>':
        out.put("\\u003e");
        break;
      case '&':
        out.put("\\u0026");
        break;
      default: {  // the other bytes below 0x20
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.put(std::string_view(esc, sizeof esc));
        break;
      }
    }
    ++p;
  }
  out.put('"');
}

void put_failure(const failure& f, sink& out) {
  out.put("{\"code\":");
  put_string(f.code, out);
  out.put(",\"message\":");
  put_string(f.message, out);
  out.put('}');
}

void put_map(const text_map& m, sink& out) {
  const std::span<const text_map::entry> entries = m.entries();
  // Sorted entries visit their texts out of order: fetch a few entries ahead.
  constexpr std::size_t kAhead = 8;
  out.put('{');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + kAhead < entries.size()) __builtin_prefetch(entries[i + kAhead].key.data());
    if (i != 0) out.put(',');
    put_string(entries[i].key, out);
    out.put(':');
    put_string(entries[i].value, out);
  }
  out.put('}');
}

}  // namespace

void append_json_string(std::string_view text, std::string* out) {
  sink s(out);
  put_string(text, s);
}

void encode(const handshake_answer& answer, std::string* out) {
  sink s(out);
  if (!answer.error) {
    s.put("{\"ready\":true}\n");
    return;
  }
  s.put("{\"error\":");
  put_failure(*answer.error, s);
  s.put("}\n");
}

void encode(const reply& r, std::string* out) {
  // Room for the line when nothing needs escaping, reserved but not yet touched.
  std::size_t estimate = 64;
  for (const text_map* m : {&r.values, &r.errors}) {
    for (const text_map::entry& e : m->entries()) estimate += e.key.size() + e.value.size() + 6;
  }
  if (r.error) estimate += r.error->code.size() + r.error->message.size() + 32;
  out->reserve(out->size() + estimate);
  sink s(out);
  s.put("{\"id\":");
  char* digits = s.room(24);
  s.advance(static_cast<std::size_t>(std::to_chars(digits, digits + 24, r.id).ptr - digits));
  if (!r.values.empty()) {
    s.put(",\"values\":");
    put_map(r.values, s);
  }
  if (!r.errors.empty()) {
    s.put(",\"errors\":");
    put_map(r.errors, s);
  }
  if (r.error) {
    s.put(",\"error\":");
    put_failure(*r.error, s);
  }
  s.put("}\n");
}

}  // namespace resolver
