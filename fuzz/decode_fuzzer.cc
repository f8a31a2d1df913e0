// Arbitrary bytes as an input line, decoded as a hello and as a request: no crash, no sanitizer
// report; every decoded text is well-formed UTF-8; a line that decodes is also accepted as the
// value of an ignored key; and the program's UTF-8 table agrees with an independent one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "decoder.h"
#include "records.h"
#include "utf8.h"

using resolver::fuzz::require;
using resolver::fuzz::valid_utf8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  for (std::size_t i = 0; i < size; ++i) {
    require(resolver::utf8_sequence_length(data + i, data + size) ==
                resolver::fuzz::utf8_length(line, i),
            "utf8_sequence_length agrees with the independent judgement");
  }

  resolver::hello h;
  const bool is_hello = resolver::decode(line, &h);
  if (is_hello) {
    require(valid_utf8(h.token), "token is UTF-8");
    require(valid_utf8(h.version), "version is UTF-8");
  }

  resolver::request r;
  const bool is_request = resolver::decode(line, &r);
  if (is_request) {
    for (std::string_view ref : r.refs) require(valid_utf8(ref), "reference is UTF-8");
  }

  // A line that decodes is well-formed JSON; one level deeper, under a key that nothing reads,
  // it must still decode. A line shorter than the depth limit cannot reach the limit.
  if ((is_hello || is_request) && size < static_cast<std::size_t>(resolver::kMaxDepth)) {
    const std::string wrapped = "{\"x\":" + std::string(line) + "}";
    resolver::hello wh;
    resolver::request wr;
    require(resolver::decode(wrapped, &wh), "accepted under an ignored key, as a hello");
    require(resolver::decode(wrapped, &wr), "accepted under an ignored key, as a request");
  }
  return 0;
}
