// Decode, write, read back. The input is decoded as a request and as a hello; a reply and a
// handshake answer are built from the decoded texts and written; each written line must be one
// line of valid UTF-8 without control bytes or raw < > & U+2028 U+2029, must decode again, and
// must give back every text it was built from, unchanged and in the expected order. The input
// bytes themselves, written as one JSON string, must read back as their repaired text.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "decoder.h"
#include "encoder.h"
#include "records.h"

namespace resolver::fuzz {
namespace {

// The JSON strings of a written line, quotes included, in order. Outside strings a written line
// holds only punctuation, digits and literals, so a quote always opens or closes one.
std::vector<std::string_view> string_tokens(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '"') continue;
    std::size_t j = i + 1;
    while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
    require(j < line.size(), "every written string is closed");
    out.push_back(line.substr(i, j + 1 - i));
    i = j;
  }
  return out;
}

// The text that one written JSON string decodes to, read as the sole reference of a request.
std::string read_back(std::string_view token) {
  const std::string line = "{\"refs\":[" + std::string(token) + "]}";
  request r;
  require(decode(line, &r), "a written string decodes");
  require(r.refs.size() == 1, "a written string is one reference");
  return std::string(r.refs[0]);
}

// Checks the bytes of a written line and returns it without its line feed.
std::string_view check_line(std::string_view written) {
  require(!written.empty() && written.back() == '\n', "the line ends in a line feed");
  const std::string_view body = written.substr(0, written.size() - 1);
  for (char c : body) {
    require(static_cast<unsigned char>(c) >= 0x20, "no byte below 0x20 but the final line feed");
    require(c != '<' && c != '>' && c != '&', "< > & are escaped");
  }
  require(valid_utf8(body), "the line is UTF-8");
  require(body.find("\xE2\x80\xA8") == std::string_view::npos &&
              body.find("\xE2\x80\xA9") == std::string_view::npos,
          "U+2028 and U+2029 are escaped");
  return body;
}

void check_texts(std::string_view body, const std::vector<std::string>& expected) {
  const std::vector<std::string_view> tokens = string_tokens(body);
  require(tokens.size() == expected.size(), "one written string per text");
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    require(read_back(tokens[i]) == expected[i], "a written text reads back unchanged");
  }
}

// The strings a written map holds: its name, then each key and value, sorted by unsigned bytes
// (as std::string compares), the last put of a key winning.
void add_map(const char* name, const std::map<std::string, std::string>& m,
             std::vector<std::string>* out) {
  if (m.empty()) return;
  out->push_back(name);
  for (const auto& [k, v] : m) {
    out->push_back(k);
    out->push_back(v);
  }
}

void add_failure(const failure& f, std::vector<std::string>* out) {
  for (const std::string& s :
       {std::string("error"), std::string("code"), f.code, std::string("message"), f.message}) {
    out->push_back(s);
  }
}

void round_trip(std::string_view input) {
  // The raw bytes as a text: written, they read back repaired.
  std::string raw;
  append_json_string(input, &raw);
  require(read_back(raw) == repaired(input), "raw bytes read back repaired");

  hello h;
  const bool is_hello = decode(input, &h);
  request req;
  const bool is_request = decode(input, &req);

  if (is_hello) {
    handshake_answer a;
    a.error = failure{h.version, h.token};
    std::string written;
    encode(a, &written);
    const std::string_view body = check_line(written);
    hello back;
    require(decode(body, &back), "a handshake answer decodes");
    std::vector<std::string> expected;
    add_failure(*a.error, &expected);
    check_texts(body, expected);
  }

  if (is_request) {
    reply rep;
    rep.id = req.id;
    std::map<std::string, std::string> values, errors;
    const std::size_t n = req.refs.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view value = req.refs[n - 1 - i];
      const std::string_view error = req.refs[(i + 1) % n];
      rep.values.put(req.refs[i], value);
      rep.errors.put(req.refs[i], error);
      values[std::string(req.refs[i])] = value;
      errors[std::string(req.refs[i])] = error;
    }
    if (is_hello) rep.error = failure{h.token, h.version};
    std::string written;
    encode(rep, &written);
    const std::string_view body = check_line(written);
    request back;
    require(decode(body, &back), "a reply decodes");
    require(back.id == rep.id, "the id reads back");
    std::vector<std::string> expected{"id"};
    add_map("values", values, &expected);
    add_map("errors", errors, &expected);
    if (rep.error) add_failure(*rep.error, &expected);
    check_texts(body, expected);
  }
}

}  // namespace
}  // namespace resolver::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  resolver::fuzz::round_trip(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
