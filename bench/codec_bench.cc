// Decoding request lines and encoding replies, in bytes per second, beside a memchr pass over
// the same bytes that finds nothing: the speed of merely looking at every byte once.
//
// The big line is about the largest request the line reader hands out, 31,889 references; its
// reply is built as the program builds it: the first 100 references accepted and given short
// secret values, every later one under "parsing" in `errors`.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "decoder.h"
#include "encoder.h"
#include "memory/wipe.h"
#include "records.h"
#include "resolve.h"

namespace {

// The longest line that is still answered: one byte below the reader's limit, line feed aside.
constexpr std::size_t kBigLineBytes = 1048575 - 1;

// A reference such as op://vault7/item-1234/field_12, numbers drawn from a fixed sequence so
// that the references arrive unsorted, as a host's would.
std::string make_reference(std::uint32_t* seed) {
  *seed = *seed * 1664525u + 1013904223u;
  const std::uint32_t r = *seed >> 8;
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "op://vault%u/item-%04u/field_%u", r % 10,
                              (r / 10) % 10000, (r / 100000) % 100);
  return std::string(buf, static_cast<std::size_t>(n));
}

// {"id":1,"refs":[...]} with as many references as fit in `max_bytes`.
std::string make_request_line(std::size_t max_bytes) {
  const std::string_view head = "{\"id\":1,\"refs\":[";
  const std::string_view tail = "]}";
  std::string line(head);
  line.reserve(max_bytes);
  std::uint32_t seed = 12345;
  for (bool first = true;; first = false) {
    const std::string ref = make_reference(&seed);
    if (line.size() + !first + ref.size() + 2 + tail.size() > max_bytes) break;
    if (!first) line.push_back(',');
    line.push_back('"');
    line.append(ref);
    line.push_back('"');
  }
  line.append(tail);
  return line;
}

const std::string& big_line() {
  static const std::string line = make_request_line(kBigLineBytes);
  return line;
}

// A handshake whose token, half the big line, is given again as a short token as often as the
// rest of the line allows: every repeat should cost its own bytes, not those of the first.
std::string make_repeated_token_line(std::size_t max_bytes) {
  std::string line = "{\"token\":\"ops_" + std::string(max_bytes / 2, 't') + "\"";
  const std::string_view repeat = ",\"token\":\"ops_x\"";
  while (line.size() + repeat.size() + 1 <= max_bytes) line.append(repeat);
  line.push_back('}');
  return line;
}

const std::string& repeated_token_line() {
  static const std::string line = make_repeated_token_line(kBigLineBytes);
  return line;
}

constexpr std::string_view kSmallLine =
    R"({"id":42,"refs":["op://vault7/item-1234/field_12","op://Private/GitHub/password",)"
    R"("op://dev/postgres/credential"]})";

// Short secret texts, owned here for as long as any reply views them.
const std::vector<std::string>& secrets() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> v;
    v.reserve(100);
    for (int i = 0; i < 100; ++i) v.push_back("s3cret-" + std::to_string(i * 7919));
    return v;
  }();
  return texts;
}

// The reply the program gives `refs`: the first kMaxAccepted get values, the rest "parsing".
resolver::reply make_reply(std::int64_t id, const std::vector<std::string_view>& refs) {
  resolver::reply r;
  r.id = id;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (i < resolver::kMaxAccepted) {
      r.values.put(refs[i], secrets()[i]);
    } else {
      r.errors.put(refs[i], "parsing");
    }
  }
  return r;
}

resolver::request decoded(std::string_view line) {
  resolver::request req;
  if (!resolver::decode(line, &req)) std::abort();
  return req;
}

void BM_memchr_big(benchmark::State& state) {
  const std::string& line = big_line();
  for (auto _ : state) {
    benchmark::ClobberMemory();  // the bytes may have changed: the pass stays in the loop
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): a byte search, no text
    benchmark::DoNotOptimize(std::memchr(line.data(), '\n', line.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_memchr_big);

// A fresh request per line, as the request loop makes it; its release is timed too.
void BM_decode(benchmark::State& state, const std::string_view line) {
  std::size_t refs = 0;
  for (auto _ : state) {
    resolver::request req;
    if (!resolver::decode(line, &req)) state.SkipWithError("the line did not decode");
    refs = req.refs.size();
    benchmark::DoNotOptimize(req.refs.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  state.SetItemsProcessed(state.iterations());
  state.counters["line_bytes"] = static_cast<double>(line.size());
  state.counters["refs"] = static_cast<double>(refs);
}

// A fresh hello per line, wiped once as the handshake wipes it; its release is timed too.
void BM_decode_hello(benchmark::State& state, const std::string_view line) {
  for (auto _ : state) {
    resolver::hello h;
    if (!resolver::decode(line, &h)) state.SkipWithError("the line did not decode");
    benchmark::DoNotOptimize(h.token.data());
    mem::wipe(&h.token);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  state.SetItemsProcessed(state.iterations());
  state.counters["line_bytes"] = static_cast<double>(line.size());
}

// The line's reply is encoded into a line whose capacity stays from one iteration to the next,
// and which is overwritten once encoded, as the line writer keeps and overwrites it. With
// `build`, the reply is built inside the loop, so that the puts and the sort of its maps on first
// read are timed too; without, only the encoding is. Bytes are those of the reply line.
void BM_encode(benchmark::State& state, const std::string_view line, const bool build) {
  const resolver::request req = decoded(line);
  const resolver::reply built = make_reply(req.id, req.refs);
  built.values.entries();
  built.errors.entries();
  std::string out;
  std::size_t line_bytes = 0;
  for (auto _ : state) {
    if (build) {
      const resolver::reply r = make_reply(req.id, req.refs);
      resolver::encode(r, &out);
    } else {
      resolver::encode(built, &out);
    }
    benchmark::DoNotOptimize(out.data());
    line_bytes = out.size();
    mem::wipe(&out, line_bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line_bytes));
  state.SetItemsProcessed(state.iterations());
  state.counters["line_bytes"] = static_cast<double>(line_bytes);
}

BENCHMARK_CAPTURE(BM_decode, big, big_line());
BENCHMARK_CAPTURE(BM_encode, big, big_line(), false);
BENCHMARK_CAPTURE(BM_encode, build_big, big_line(), true);
BENCHMARK_CAPTURE(BM_decode, small, kSmallLine);
BENCHMARK_CAPTURE(BM_encode, small, kSmallLine, false);
BENCHMARK_CAPTURE(BM_encode, build_small, kSmallLine, true);
BENCHMARK_CAPTURE(BM_decode_hello, repeated_token, repeated_token_line());

}  // namespace

BENCHMARK_MAIN();
