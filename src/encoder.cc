#include "encoder.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "utf8.h"

namespace resolver {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

inline std::uint64_t has_zero_byte(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }
inline std::uint64_t has_byte(std::uint64_t w, unsigned char b) { return has_zero_byte(w ^ (kOnes * b)); }

// Whether any of the eight bytes is one that is not written as itself unexamined.
inline bool word_needs_look(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  return (below_space | (w & kHighs) | has_byte(w, '"') | has_byte(w, '\\') | has_byte(w, '<') |
          has_byte(w, '>') | has_byte(w, '&')) != 0;
}

inline bool plain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void append_int(std::int64_t v, std::string* out) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, v);
  out->append(digits, r.ptr);
}

void append_failure(const failure& f, std::string* out) {
  out->append("{\"code\":");
  append_json_string(f.code, out);
  out->append(",\"message\":");
  append_json_string(f.message, out);
  out->push_back('}');
}

void append_map(const text_map& m, std::string* out) {
  out->push_back('{');
  bool first = true;
  for (const text_map::entry& e : m.entries()) {
    if (!first) out->push_back(',');
    first = false;
    append_json_string(e.key, out);
    out->push_back(':');
    append_json_string(e.value, out);
  }
  out->push_back('}');
}

}  // namespace

void append_json_string(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* p = text.data();
  const char* const end = p + text.size();
  out->push_back('"');
  for (;;) {
    const char* run = p;
    while (end - p >= 8 && !word_needs_look(p)) p += 8;
    while (p != end && plain(static_cast<unsigned char>(*p))) ++p;
    out->append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      const auto* u = reinterpret_cast<const unsigned char*>(p);
      const std::size_t n = utf8_sequence_length(u, reinterpret_cast<const unsigned char*>(end));
      if (n == 0) {
        out->append("\\ufffd");
        p += 1;
      } else if (n == 3 && u[0] == 0xE2 && u[1] == 0x80 && (u[2] == 0xA8 || u[2] == 0xA9)) {
        out->append(u[2] == 0xA8 ? "\\u2028" : "\\u2029");
        p += 3;
      } else {
        out->append(p, n);
        p += n;
      }
      continue;
    }
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\b': out->append("\\b"); break;
      case '\t': out->append("\\t"); break;
      case '\n': out->append("\\n"); break;
      case '\f': out->append("\\f"); break;
      case '\r': out->append("\\r"); break;
      case '<': out->append("\\u003c"); break;
      case '>': out->append("\\u003e"); break;
      case '&': out->append("\\u0026"); break;
      default: {  // the other bytes below 0x20
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out->append(esc, sizeof esc);
        break;
      }
    }
    ++p;
  }
  out->push_back('"');
}

void encode(const handshake_answer& answer, std::string* out) {
  if (!answer.error) {
    out->append("{\"ready\":true}\n");
    return;
  }
  out->append("{\"error\":");
  append_failure(*answer.error, out);
  out->append("}\n");
}

void encode(const reply& r, std::string* out) {
  // Room for the line when nothing needs escaping, so that appends rarely reallocate.
  std::size_t estimate = 64;
  for (const text_map* m : {&r.values, &r.errors}) {
    for (const text_map::entry& e : m->entries()) estimate += e.key.size() + e.value.size() + 6;
  }
  if (r.error) estimate += r.error->code.size() + r.error->message.size() + 32;
  out->reserve(out->size() + estimate);

  out->append("{\"id\":");
  append_int(r.id, out);
  if (!r.values.empty()) {
    out->append(",\"values\":");
    append_map(r.values, out);
  }
  if (!r.errors.empty()) {
    out->append(",\"errors\":");
    append_map(r.errors, out);
  }
  if (r.error) {
    out->append(",\"error\":");
    append_failure(*r.error, out);
  }
  out->append("}\n");
}

}  // namespace resolver
