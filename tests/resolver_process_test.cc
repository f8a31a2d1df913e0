// The resolver executable as a host runs it: a child process with its standard input and
// output on pipes. Expected output is compared byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "op/fixture.h"

namespace resolver_test {
namespace {

const std::string kResolver = RESOLVER_PATH;

// The longest line, line end included.
constexpr std::size_t kLimit = 1048576;

const std::string kReady = R"({"ready":true})";
const std::string kBadToken =
    R"({"error":{"code":"bad_token","message":"The first message must be a service account token (ops_)"
    "\xE2\x80\xA6"
    R"()."}})";
const std::string kBadRequest =
    R"({"id":0,"error":{"code":"bad_request","message":"Each request is {\"id\":)"
    "\xE2\x80\xA6"
    R"(,\"refs\":[)"
    "\xE2\x80\xA6"
    R"(]}."}})";

// A vault for requests: secrets, errors of single references, and failures of a whole call.
const std::string kVaultJson = R"json({
  "secrets": {
    "op://vault/item/password": "hunter2",
    "op://vault/item/empty": "",
    "op://vault/item/html": "<b>\"&\"</b>\nline2"
  },
  "errors": {
    "op://vault/item/otp": "fieldNotFound",
    "op://vault/item/new": "someFutureType",
    "op://vault/item/untyped": ""
  },
  "failures": {
    "op://vault/fail/rate": {"name": "RateLimitExceeded", "message": "Too many requests"},
    "op://vault/fail/rate-case": {"name": "rateLimitExceeded", "message": "Too many requests"},
    "op://vault/fail/named": {"name": "InternalError", "message": "Internal Server Error"},
    "op://vault/fail/nameless": {"name": "InternalError"},
    "op://vault/fail/auth": "Unauthorized: service account TOKEN revoked",
    "op://vault/fail/offline": "lookup my.1password.com: no such host (DNS)",
    "op://vault/fail/failed": "module is closed",
    "op://vault/fail/trace": "error sending request\ncaught by the library\n    at core::resolve_all"
  }
})json";
const std::string kVault = op::fixture_token(kVaultJson);

std::string hello(std::string_view token) { return "{\"token\":\"" + std::string(token) + "\"}\n"; }
const std::string kEmptyVaultHello = hello("ops_e30");

// Each text followed by a line feed.
std::string lines(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (std::string_view t : texts) {
    out += t;
    out += '\n';
  }
  return out;
}

// The lines of `out`, without their line feeds; an unfinished last line is kept as it is.
std::vector<std::string> split_lines(std::string_view out) {
  std::vector<std::string> result;
  while (!out.empty()) {
    const std::size_t lf = out.find('\n');
    result.emplace_back(out.substr(0, lf));
    out.remove_prefix(lf == std::string_view::npos ? out.size() : lf + 1);
  }
  return result;
}

// An ASCII text as a JSON string.
std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A JSON object of texts, members in byte order of their keys.
std::string object(const std::map<std::string, std::string>& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ',';
    out += json_text(key) + ":" + json_text(value);
  }
  return out + "}";
}

// A request line of exactly `size` bytes, padded under a key that matches nothing.
std::string padded_request(int id, std::size_t size) {
  std::string head = "{\"id\":" + std::to_string(id) + ",\"pad\":\"";
  return head + std::string(size - head.size() - 2, 'a') + "\"}";
}

// A handshake line of exactly `size` bytes for the empty vault.
std::string padded_hello(std::size_t size) {
  const std::string head = R"({"token":"ops_e30","pad":")";
  return head + std::string(size - head.size() - 2, 'a') + "\"}";
}

// A temporary file holding `content`, positioned at its start; its offset is shared with the
// child that gets its descriptor, so it tells how far the child read.
class input_file {
 public:
  explicit input_file(std::string_view content) : file_(std::tmpfile()) {
    if (file_ == nullptr) return;
    std::fwrite(content.data(), 1, content.size(), file_);
    std::fflush(file_);
    ::lseek(fd(), 0, SEEK_SET);
  }
  ~input_file() {
    if (file_ != nullptr) std::fclose(file_);
  }
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;

  int fd() const { return file_ == nullptr ? -1 : ::fileno(file_); }
  off_t offset() const { return ::lseek(fd(), 0, SEEK_CUR); }

  // What the file holds now, from its start.
  std::string content() const {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::pread(fd(), buf, sizeof buf, static_cast<off_t>(out.size()))) > 0;) {
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  std::FILE* file_;
};

class resolver_process : public testing::Test {
 protected:
  // Every child of a test is waited for at its end, and must have written nothing to stderr.
  void TearDown() override {
    for (auto& child : children_) {
      child->close_stdin();
      child->wait();
      EXPECT_EQ(child->stderr_text(), "") << "the resolver wrote to stderr";
    }
  }

  child_process& start(const spawn_options& options = {}) {
    children_.push_back(std::make_unique<child_process>(kResolver, options));
    EXPECT_TRUE(children_.back()->started());
    return *children_.back();
  }

  run_result run(std::string_view input, const spawn_options& options = {}) {
    return finish(start(options), input);
  }

  struct exchange {
    std::string line;   // a request line, without its line end
    std::string reply;  // the exact reply, without its line feed
  };

  // Sends the handshake with `token` and then every line of `table` at once, and expects ready
  // and then each reply, in order, and exit status 0.
  void converse(const std::string& token, const std::vector<exchange>& table) {
    std::string input = hello(token);
    for (const exchange& e : table) input += e.line + "\n";
    const run_result r = run(input);
    EXPECT_EQ(r.status, exit_status::exited(0));
    EXPECT_TRUE(r.out.empty() || r.out.back() == '\n') << "unfinished last line";
    const std::vector<std::string> got = split_lines(r.out);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], kReady);
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (i + 1 >= got.size()) {
        ADD_FAILURE() << "no reply to the request line " << table[i].line;
        continue;
      }
      EXPECT_EQ(got[i + 1], table[i].reply) << "the request line " << table[i].line;
    }
    EXPECT_EQ(got.size(), table.size() + 1) << "one reply per request line";
  }

 private:
  std::vector<std::unique_ptr<child_process>> children_;
};

using framing = resolver_process;
using handshake = resolver_process;
using requests = resolver_process;
using signals = resolver_process;
using descriptors = resolver_process;

TEST_F(framing, line_limits_line_ends_and_the_end_of_input) {
  const std::string& h = kEmptyVaultHello;
  const std::string two = "{\"id\":2}\n";
  struct {
    const char* name;
    std::string input;
    std::string out;
  } cases[] = {
      {"empty input", "", ""},
      {"first line over the limit", padded_hello(kLimit) + "\n" + two, ""},
      {"first line at the limit", padded_hello(kLimit - 1) + "\n", lines({kReady})},
      {"line at the limit before LF", h + padded_request(1, kLimit - 1) + "\n" + two,
       lines({kReady, R"({"id":1})", R"({"id":2})"})},
      {"line over the limit before LF", h + padded_request(1, kLimit) + "\n" + two,
       lines({kReady})},
      {"line at the limit before CR LF", h + padded_request(1, kLimit - 2) + "\r\n" + two,
       lines({kReady, R"({"id":1})", R"({"id":2})"})},
      {"line over the limit before CR LF", h + padded_request(1, kLimit - 1) + "\r\n" + two,
       lines({kReady})},
      {"last line at the limit", h + padded_request(1, kLimit - 1), lines({kReady, R"({"id":1})"})},
      {"last line over the limit", h + padded_request(1, kLimit), lines({kReady})},
      {"CR LF line ends", "{\"token\":\"ops_e30\"}\r\n{\"id\":1}\r\n{\"id\":2}\r\n",
       lines({kReady, R"({"id":1})", R"({"id":2})"})},
      {"handshake without a line end", "{\"token\":\"ops_e30\"}", lines({kReady})},
      {"last request without a line end", h + "{\"id\":9}", lines({kReady, R"({"id":9})"})},
      {"last request broken off", h + "{\"id\":9,\"refs\":[", lines({kReady, kBadRequest})},
      {"empty, blank and CR lines are answered", h + "\n\r\n \t \n\r\r\n\r",
       lines({kReady, kBadRequest, kBadRequest, kBadRequest, kBadRequest, kBadRequest})},
      {"first line empty", "\n" + two, lines({kBadToken})},
      {"first line a CR alone", "\r\r\n" + two, lines({kBadToken})},
      {"first line a lone CR at the end", "\r", lines({kBadToken})},
      {"ten lines at once",
       h + lines({R"({"id":5})", R"({"id":3})", R"({"id":9})", R"({"id":1})", R"({"id":7})",
                  R"({"id":2})", R"({"id":8})", R"({"id":4})", R"({"id":10})", R"({"id":6})"}),
       lines({kReady, R"({"id":5})", R"({"id":3})", R"({"id":9})", R"({"id":1})", R"({"id":7})",
              R"({"id":2})", R"({"id":8})", R"({"id":4})", R"({"id":10})", R"({"id":6})"})},
      {"nothing after a refusal", "{\"token\":\"x\"}\n" + two, lines({kBadToken})},
      {"nothing after a failed creation",
       hello(op::fixture_token(R"({"init_failure":"boom"})")) + two,
       lines({R"({"error":{"code":"failed","message":"error initializing client: boom"}})"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = run(c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, exit_status::exited(0));
  }
}

// A last line that fills the reader's buffer exactly, so that the buffer grows just before the end
// of input shows.
TEST_F(framing, a_last_line_without_a_line_end_is_answered_at_every_buffer_size) {
  const std::size_t sizes[] = {65535, 65536, 65537, 131072, 262144, 524288};
  for (const std::size_t size : sizes) {
    for (const bool cr : {false, true}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, CR " << cr);
      const std::string end = cr ? "\r" : "";
      const run_result first = run(padded_hello(size - end.size()) + end);
      EXPECT_EQ(first.out, lines({kReady}));
      EXPECT_EQ(first.status, exit_status::exited(0));

      const run_result last = run(kEmptyVaultHello + padded_request(5, size - end.size()) + end);
      EXPECT_EQ(last.out, lines({kReady, R"({"id":5})"}));
      EXPECT_EQ(last.status, exit_status::exited(0));
    }
  }
}

TEST_F(framing, input_after_the_last_answer_is_left_unread) {
  std::string rest;
  for (int i = 0; i < 40000; ++i) rest += "{\"id\":1}\n";
  struct {
    const char* name;
    std::string input;
    std::string out;
  } cases[] = {
      {"refused handshake", "{\"token\":\"x\"}\n" + rest, lines({kBadToken})},
      {"failed creation", hello(op::fixture_token(R"({"init_failure":"boom"})")) + rest,
       lines({R"({"error":{"code":"failed","message":"error initializing client: boom"}})"})},
      {"line over the limit", kEmptyVaultHello + padded_request(1, kLimit) + "\n" + rest,
       lines({kReady})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    input_file in(c.input);
    ASSERT_GE(in.fd(), 0);
    spawn_options options;
    options.stdin_fd = in.fd();
    const run_result r = run("", options);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, exit_status::exited(0));
    EXPECT_LT(in.offset(), static_cast<off_t>(c.input.size())) << "read to the end of input";
  }
}

TEST_F(handshake, first_lines) {
  const std::string kelvin = "\xE2\x84\xAA";
  struct {
    std::string line;
    std::string answer;
  } cases[] = {
      {R"({"token":"ops_e30"})", kReady},
      {R"({"TOKEN":"ops_e30"})", kReady},
      {R"({"Token":"ops_e30"})", kReady},
      {R"({"to\u212Aen":"ops_e30"})", kReady},
      {R"({"to)" + kelvin + R"(en":"ops_e30"})", kReady},
      {" \t{\"token\":\"ops_e30\"}\r \t", kReady},
      {R"({"token":"ops\u005fe30"})", kReady},
      {R"({"token":"ops_e30","version":null})", kReady},
      {R"({"token":"ops_e30","version":""})", kReady},
      {R"({"token":"ops_e30","version":" "})", kReady},
      {R"({"token":"ops_e30","version":"2.1.0"})", kReady},
      {R"({"id":5,"refs":7,"token":"ops_e30"})", kReady},
      {R"({"token":"x","token":"ops_e30","token":null})", kReady},
      {"null", kBadToken},
      {"{}", kBadToken},
      {"[]", kBadToken},
      {R"(["ops_e30"])", kBadToken},
      {R"("ops_e30")", kBadToken},
      {"42", kBadToken},
      {"true", kBadToken},
      {R"({"version":"1.0"})", kBadToken},
      {R"({"token":null})", kBadToken},
      {R"({"token":""})", kBadToken},
      {R"({"token":"ops"})", kBadToken},
      {R"({"token":"OPS_e30"})", kBadToken},
      {R"({"token":"Ops_e30"})", kBadToken},
      {R"({"token":" ops_e30"})", kBadToken},
      {R"({"tokens":"ops_e30"})", kBadToken},
      {R"({"token":"ops_e30","version":1})", kBadToken},
      {R"({"token":7})", kBadToken},
      {"\xEF\xBB\xBF{\"token\":\"ops_e30\"}", kBadToken},
      {R"({"token":"ops_e30")", kBadToken},
      {R"({"token":"ops_e30",})", kBadToken},
      {R"({"token":"ops_e30"}{})", kBadToken},
      {R"({"token":"ops_e30"} x)", kBadToken},
      {"{\"token\":\"ops_e30\"}\f", kBadToken},
      {R"({'token':'ops_e30'})", kBadToken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const run_result r = run(c.line + "\n");
    EXPECT_EQ(r.out, c.answer + "\n");
    EXPECT_EQ(r.status, exit_status::exited(0));
  }
}

TEST_F(handshake, the_bare_prefix_passes_the_check_and_creation_is_attempted) {
  const run_result r = run(hello("ops_") + "{\"id\":1}\n");
  EXPECT_EQ(r.out.rfind(R"({"error":{"code":")", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(R"(","message":"error initializing client: )"), std::string::npos) << r.out;
  EXPECT_EQ(split_lines(r.out).size(), 1u) << r.out;
  EXPECT_EQ(r.status, exit_status::exited(0));
}

TEST_F(handshake, creation_failures_are_classified) {
  struct {
    std::string fixture;
    std::string answer;
  } cases[] = {
      {R"({"init_failure":{"name":"RateLimitExceeded","message":"Too many requests"}})",
       R"({"error":{"code":"rate_limited","message":"error initializing client: Too many requests"}})"},
      {R"({"init_failure":{"name":"RateLimitExceeded","message":"token quota used up"}})",
       R"({"error":{"code":"rate_limited","message":"error initializing client: token quota used up"}})"},
      {R"({"init_failure":{"name":"rateLimitExceeded","message":"Too many requests"}})",
       R"({"error":{"code":"failed","message":"error initializing client: Too many requests"}})"},
      {R"({"init_failure":"rate limit exceeded"})",
       R"({"error":{"code":"failed","message":"error initializing client: rate limit exceeded"}})"},
      {R"({"init_failure":{"name":"Unauthorized","message":"Invalid service account Token"}})",
       R"({"error":{"code":"auth","message":"error initializing client: Invalid service account Token"}})"},
      {R"({"init_failure":"Unauthorized"})",
       R"({"error":{"code":"auth","message":"error initializing client: Unauthorized"}})"},
      {R"({"init_failure":"token refresh failed: network is unreachable"})",
       R"({"error":{"code":"auth","message":"error initializing client: token refresh failed: network is unreachable"}})"},
      {R"({"init_failure":"DNS lookup of my.1password.com failed"})",
       R"({"error":{"code":"offline","message":"error initializing client: DNS lookup of my.1password.com failed"}})"},
      {R"({"init_failure":"connection refused"})",
       R"({"error":{"code":"offline","message":"error initializing client: connection refused"}})"},
      {"{\"init_failure\":\"NETWOR\xE2\x84\xAA down\"}",
       "{\"error\":{\"code\":\"offline\",\"message\":\"error initializing client: "
       "NETWOR\xE2\x84\xAA down\"}}"},
      {R"({"init_failure":{"name":"InternalError","message":"Internal Server Error"}})",
       R"({"error":{"code":"failed","message":"error initializing client: Internal Server Error"}})"},
      {R"({"init_failure":{"name":"InternalError"}})",
       R"({"error":{"code":"failed","message":"error initializing client: "}})"},
      {R"({"init_failure":"Post \"https://x/api\": context deadline exceeded\ncaught <here>\n    at core::register"})",
       R"({"error":{"code":"failed","message":"error initializing client: Post \"https://x/api\": context deadline exceeded\ncaught \u003chere\u003e\n    at core::register"}})"},
      {R"({"load_failure":"cannot map the core module"})",
       R"({"error":{"code":"failed","message":"failed to initialize plugin: cannot map the core module"}})"},
      {R"({"load_failure":"authentication module missing"})",
       R"({"error":{"code":"auth","message":"failed to initialize plugin: authentication module missing"}})"},
      {R"({"load_failure":"network share unavailable"})",
       R"({"error":{"code":"offline","message":"failed to initialize plugin: network share unavailable"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const run_result r = run(hello(op::fixture_token(c.fixture)) + "{\"id\":1}\n");
    EXPECT_EQ(r.out, c.answer + "\n");
    EXPECT_EQ(r.status, exit_status::exited(0));
  }
}

TEST_F(handshake, a_token_without_a_fixture_is_answered_auth) {
  const std::string answer =
      R"({"error":{"code":"auth","message":"error initializing client: the token holds no )"
      R"(fixture vault: this build serves fixture vaults only and reaches no 1Password service"}})";
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string fixtures[] = {
      // The members of a service-account token, with made-up values.
      R"({"signInAddress":"https://my.example.com","email":"abcdefghijk@example.com",)"
      R"("secretKey":"A3-ABCDEF-GHIJKL-MNOPQ-RSTUV-WXYZ2-34567",)"
      R"("deviceUuid":"abcdefghijklmnopqrstuvwxyz","muk":{"alg":"A256GCM","k":"c2VjcmV0"},)"
      R"("srpX":"0123456789abcdef0123456789abcdef"})",
      R"({"init_failure":{"a":)" + deep + "}}",
      R"({"failures":{"op://vault/item/password":{"a":)" + deep + "}}}",
  };
  for (const std::string& fixture : fixtures) {
    SCOPED_TRACE(fixture.substr(0, 60));
    const run_result r = run(hello(op::fixture_token(fixture)) + "{\"id\":1}\n");
    EXPECT_EQ(r.out, answer + "\n");
    EXPECT_EQ(r.status, exit_status::exited(0));
  }
}

TEST_F(requests, example_lines) {
  converse(
      kVault,
      {
          {R"({"id":7,"refs":[]} x)", kBadRequest},
          {R"({"id":3,"refs":["x",""]})", R"({"id":3,"errors":{"":"parsing","x":"parsing"}})"},
          {R"({"id":4,"refs":[]})", R"({"id":4})"},
          {R"({"id":4})", R"({"id":4})"},
          {R"({"id":-12})", R"({"id":-12})"},
          {R"({"id":5,"refs":["op://vault/fail/rate","x"]})",
           R"({"id":5,"errors":{"x":"parsing"},"error":{"code":"rate_limited","message":"Too many requests"}})"},
          {R"({"id":7,"refs":["op://vault/item/password","op://vault/item/otp","x"]})",
           R"({"id":7,"values":{"op://vault/item/password":"hunter2"},"errors":{"op://vault/item/otp":"fieldNotFound","x":"parsing"}})"},
      });
}

TEST_F(requests, decoding) {
  std::string deepest =
      R"({"deep":)" + std::string(9999, '[') + std::string(9999, ']') + R"(,"id":8})";
  std::string too_deep =
      R"({"deep":)" + std::string(10000, '[') + std::string(10000, ']') + R"(,"id":8})";
  converse(
      kVault,
      {
          {"{}", R"({"id":0})"},
          {"null", R"({"id":0})"},
          {R"({"token":"ops_e30"})", R"({"id":0})"},
          {R"({"id":7,"refs":[],})", kBadRequest},
          {R"({"id":7}{"id":8})", kBadRequest},
          {R"({"id":1.0})", kBadRequest},
          {R"({"id":1e3})", kBadRequest},
          {R"({"id":"7"})", kBadRequest},
          {R"({"id":true})", kBadRequest},
          {R"({"id":[7]})", kBadRequest},
          {R"({"id":01})", kBadRequest},
          {R"({"id":+1})", kBadRequest},
          {R"({"id":9223372036854775808})", kBadRequest},
          {R"({"id":-0})", R"({"id":0})"},
          {R"({"id":-9223372036854775808})", R"({"id":-9223372036854775808})"},
          {R"({"id":9223372036854775807})", R"({"id":9223372036854775807})"},
          {R"({"ID":4})", R"({"id":4})"},
          {R"({"Id":4})", R"({"id":4})"},
          {R"({"id":1,"Id":2})", R"({"id":2})"},
          {R"({"id":3,"id":null})", R"({"id":3})"},
          {"{\"\xC4\xB0"
           "d\":6}",
           R"({"id":0})"},
          {"{\"id\":8,\"ref\xC5\xBF\":[\"x\"]}", R"({"id":8,"errors":{"x":"parsing"}})"},
          {R"({"id":8,"REFS":["y"]})", R"({"id":8,"errors":{"y":"parsing"}})"},
          {R"({"id":2,"refs":null})", R"({"id":2})"},
          {R"({"id":2,"refs":[null]})", R"({"id":2,"errors":{"":"parsing"}})"},
          {R"({"id":2,"refs":["x"],"refs":[null,"y"]})",
           R"({"id":2,"errors":{"x":"parsing","y":"parsing"}})"},
          {R"({"id":1,"refs":["a","b"],"refs":["x"],"refs":[null,null]})",
           R"({"id":1,"errors":{"b":"parsing","x":"parsing"}})"},
          {R"({"id":2,"refs":{}})", kBadRequest},
          {R"({"id":2,"refs":"x"})", kBadRequest},
          {R"({"id":2,"refs":[1]})", kBadRequest},
          {R"({"id":2,"refs":[["x"]]})", kBadRequest},
          {"{\"id\":2,\"refs\":[\"a\tb\"]}", kBadRequest},
          {R"({"id":6,"meta":{"a":[1,{"b":null}],"c":"d"},"n":123456789012345678901234567890e999,"t":true})",
           R"({"id":6})"},
          {deepest, R"({"id":8})"},
          {too_deep, kBadRequest},
          {R"({"id":9})", R"({"id":9})"},
      });
}

TEST_F(requests, screening_and_answers) {
  const std::string a507(507, 'a');
  const std::string a505(505, 'a');
  const std::string a504(504, 'a');
  const std::string fffd = "\xEF\xBF\xBD";

  // Three rejected, then the hundred that are accepted, then two more: one new, one a copy of
  // the first accepted.
  std::string hundred = R"({"id":28,"refs":["a","b","c","op://vault/item/password")";
  std::map<std::string, std::string> errors = {
      {"a", "parsing"}, {"b", "parsing"}, {"c", "parsing"}};
  for (int i = 0; i < 99; ++i) {
    const std::string ref = "op://v/" + std::to_string(i);
    hundred += ',';
    hundred += json_text(ref);
    errors[ref] = "itemNotFound";
  }
  hundred += R"(,"op://v/99","op://vault/item/password"]})";
  errors["op://v/99"] = "parsing";
  errors["op://vault/item/password"] = "parsing";
  const std::string hundred_reply =
      R"({"id":28,"values":{"op://vault/item/password":"hunter2"},"errors":)" + object(errors) +
      "}";

  converse(
      kVault,
      {
          {R"({"id":20,"refs":["op:\/\/vault\/item\/password"]})",
           R"({"id":20,"values":{"op://vault/item/password":"hunter2"}})"},
          {R"({"id":21,"refs":["op:/"]})", R"({"id":21,"errors":{"op:/":"parsing"}})"},
          {R"({"id":22,"refs":["op://"]})", R"({"id":22,"errors":{"op://":"itemNotFound"}})"},
          {R"({"id":23,"refs":["OP://vault/item/password"," op://vault/item/password","Op://x"]})",
           R"({"id":23,"errors":{" op://vault/item/password":"parsing","OP://vault/item/password":"parsing","Op://x":"parsing"}})"},
          {R"({"id":24,"refs":["op://)" + a507 + R"(","op://)" + a507 + R"(b"]})",
           R"({"id":24,"errors":{"op://)" + a507 + R"(":"itemNotFound","op://)" + a507 +
               R"(b":"parsing"}})"},
          {R"({"id":24,"refs":["op:\/\/)" + a507 + R"("]})",
           R"({"id":24,"errors":{"op://)" + a507 + R"(":"itemNotFound"}})"},
          {R"({"id":24,"refs":["op://)" + a504 + "\xFF" + R"(","op://)" + a505 + "\xFF" + R"("]})",
           R"({"id":24,"errors":{"op://)" + a505 + fffd + R"(":"parsing","op://)" + a504 + fffd +
               R"(":"itemNotFound"}})"},
          {R"({"id":25,"refs":["<a>&\"\\\u0001\u001b\u2028\u0000 )"
           "\xE2\x80\xA9"
           R"("]})",
           R"({"id":25,"errors":{"\u003ca\u003e\u0026\"\\\u0001\u001b\u2028\u0000 \u2029":"parsing"}})"},
          {R"({"id":26,"refs":["op://vault/item/empty","op://vault/item/html","op://vault/item/new","op://vault/item/untyped","op://vault/item/nothing"]})",
           R"({"id":26,"values":{"op://vault/item/empty":"","op://vault/item/html":"\u003cb\u003e\"\u0026\"\u003c/b\u003e\nline2"},"errors":{"op://vault/item/new":"someFutureType","op://vault/item/nothing":"itemNotFound","op://vault/item/untyped":""}})"},
          {R"({"id":27,"refs":["op://vault/item/password","y","op://vault/item/password","y"]})",
           R"({"id":27,"values":{"op://vault/item/password":"hunter2"},"errors":{"y":"parsing"}})"},
          {hundred, hundred_reply},
      });
}

TEST_F(requests, whole_call_failures_are_classified) {
  converse(
      kVault,
      {
          {R"({"id":30,"refs":["op://vault/fail/rate"]})",
           R"({"id":30,"error":{"code":"rate_limited","message":"Too many requests"}})"},
          {R"({"id":31,"refs":["op://vault/fail/rate-case"]})",
           R"({"id":31,"error":{"code":"failed","message":"Too many requests"}})"},
          {R"({"id":32,"refs":["op://vault/fail/named"]})",
           R"({"id":32,"error":{"code":"failed","message":"Internal Server Error"}})"},
          {R"({"id":33,"refs":["op://vault/fail/nameless"]})",
           R"({"id":33,"error":{"code":"failed","message":""}})"},
          {R"({"id":34,"refs":["op://vault/fail/auth"]})",
           R"({"id":34,"error":{"code":"auth","message":"Unauthorized: service account TOKEN revoked"}})"},
          {R"({"id":35,"refs":["op://vault/fail/offline"]})",
           R"x({"id":35,"error":{"code":"offline","message":"lookup my.1password.com: no such host (DNS)"}})x"},
          {R"({"id":36,"refs":["op://vault/fail/failed"]})",
           R"({"id":36,"error":{"code":"failed","message":"module is closed"}})"},
          {R"({"id":37,"refs":["op://vault/fail/trace"]})",
           R"({"id":37,"error":{"code":"failed","message":"error sending request\ncaught by the library\n    at core::resolve_all"}})"},
          // The library gets the accepted references in request order: the first failing one wins.
          {R"({"id":38,"refs":["op://vault/item/password","op://vault/fail/offline","","op://vault/fail/auth"]})",
           R"x({"id":38,"errors":{"":"parsing"},"error":{"code":"offline","message":"lookup my.1password.com: no such host (DNS)"}})x"},
          {R"({"id":39,"refs":["op://vault/item/password"]})",
           R"({"id":39,"values":{"op://vault/item/password":"hunter2"}})"},
      });
}

TEST_F(requests, a_request_being_resolved_when_input_ends_is_answered) {
  const std::string token =
      op::fixture_token(R"({"secrets":{"op://vault/item/password":"hunter2"},"latency_ms":200})");
  child_process& child = start();
  ASSERT_TRUE(child.write(hello(token)));
  EXPECT_EQ(child.read_line(), kReady + "\n");
  ASSERT_TRUE(child.write("{\"id\":1,\"refs\":[\"op://vault/item/password\"]}\n"));
  child.close_stdin();
  EXPECT_EQ(child.read_all(), R"({"id":1,"values":{"op://vault/item/password":"hunter2"}})"
                              "\n");
  EXPECT_EQ(child.wait(), exit_status::exited(0));
}

spawn_options with_signals(std::vector<int> ignored, std::vector<int> blocked) {
  spawn_options options;
  options.ignored_signals = std::move(ignored);
  options.blocked_signals = std::move(blocked);
  return options;
}

TEST_F(signals, a_write_after_the_host_closed_stdout_ends_by_broken_pipe) {
  struct {
    const char* name;
    spawn_options options;
  } cases[] = {
      {"default", {}},
      {"started with SIGPIPE ignored", with_signals({SIGPIPE}, {})},
      {"started with SIGPIPE blocked", with_signals({}, {SIGPIPE})},
      {"started with SIGPIPE ignored and blocked", with_signals({SIGPIPE}, {SIGPIPE})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    child_process& child = start(c.options);
    ASSERT_TRUE(child.write(hello(kVault)));
    ASSERT_EQ(child.read_line(), kReady + "\n");
    child.close_stdout();
    child.write("{\"id\":1,\"refs\":[\"op://vault/item/password\"]}\n");
    EXPECT_EQ(child.wait(), exit_status::killed_by(SIGPIPE));
  }
  {
    SCOPED_TRACE("refusal to a closed stdout, SIGPIPE ignored");
    child_process& child = start(with_signals({SIGPIPE}, {}));
    child.close_stdout();
    child.write("{\"token\":\"x\"}\n");
    EXPECT_EQ(child.wait(), exit_status::killed_by(SIGPIPE));
  }
}

TEST_F(signals, termination_and_interruption) {
  struct {
    const char* name;
    int sig;
    spawn_options options;
    exit_status expected;  // exit status 0: the signal was ignored and a request still answered
  } cases[] = {
      {"SIGTERM", SIGTERM, {}, exit_status::killed_by(SIGTERM)},
      {"SIGTERM, started ignored", SIGTERM, with_signals({SIGTERM}, {}),
       exit_status::killed_by(SIGTERM)},
      {"SIGTERM, started blocked", SIGTERM, with_signals({}, {SIGTERM}),
       exit_status::killed_by(SIGTERM)},
      {"SIGINT", SIGINT, {}, exit_status::killed_by(SIGINT)},
      {"SIGHUP", SIGHUP, {}, exit_status::killed_by(SIGHUP)},
      {"SIGINT, started ignored", SIGINT, with_signals({SIGINT}, {}), exit_status::exited(0)},
      {"SIGHUP, started ignored", SIGHUP, with_signals({SIGHUP}, {}), exit_status::exited(0)},
      {"SIGINT, started blocked", SIGINT, with_signals({}, {SIGINT}),
       exit_status::killed_by(SIGINT)},
      {"SIGHUP, started blocked", SIGHUP, with_signals({}, {SIGHUP}),
       exit_status::killed_by(SIGHUP)},
      {"SIGINT, started ignored and blocked", SIGINT, with_signals({SIGINT}, {SIGINT}),
       exit_status::exited(0)},
      {"SIGHUP, started ignored and blocked", SIGHUP, with_signals({SIGHUP}, {SIGHUP}),
       exit_status::exited(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    child_process& child = start(c.options);
    ASSERT_TRUE(child.write(kEmptyVaultHello));
    ASSERT_EQ(child.read_line(), kReady + "\n");
    // Now waiting for input.
    ASSERT_TRUE(child.kill(c.sig));
    if (c.expected == exit_status::exited(0)) {
      child.write("{\"id\":1}\n");
      EXPECT_EQ(child.read_line(), R"({"id":1})"
                                   "\n");
      child.close_stdin();
    }
    EXPECT_EQ(child.wait(), c.expected);
    EXPECT_EQ(child.read_all(), "");
  }
}

// Input long enough that the program must go on reading after its first answer to reach the end.
std::string many_requests() {
  std::string input = kEmptyVaultHello;
  for (int i = 0; i < 20000; ++i) input += "{\"id\":1,\"refs\":[\"op://x\"]}\n";
  return input;
}

TEST_F(descriptors, a_failed_write_drops_the_answers_but_input_is_still_read) {
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  const std::string input = many_requests();
  input_file in(input);
  ASSERT_GE(in.fd(), 0);
  spawn_options options;
  options.stdin_fd = in.fd();
  options.stdout_fd = full;
  const run_result r = run("", options);
  ::close(full);
  EXPECT_EQ(r.status, exit_status::exited(0));
  EXPECT_EQ(in.offset(), static_cast<off_t>(input.size()));
}

// A write past the file-size limit fails as a write to a full disk does: the line that met the
// limit is cut there, no later line is written, and the process is not ended by SIGXFSZ.
TEST_F(descriptors, a_write_past_the_file_size_limit_drops_the_answers_but_input_is_still_read) {
  const std::string input = many_requests();
  input_file in(input);
  input_file out("");
  ASSERT_GE(in.fd(), 0);
  ASSERT_GE(out.fd(), 0);
  spawn_options options;
  options.stdin_fd = in.fd();
  options.stdout_fd = out.fd();
  options.file_size = 40;  // the ready line (15 bytes) and 25 bytes of the first reply
  const run_result r = run("", options);
  EXPECT_EQ(r.status, exit_status::exited(0));
  EXPECT_EQ(in.offset(), static_cast<off_t>(input.size()));
  EXPECT_EQ(out.content(), kReady + "\n" + std::string(R"({"id":1,"errors":{"op://x)"));
}

TEST_F(descriptors, stdout_closed_at_start_is_like_the_null_device) {
  const std::string input = many_requests();
  input_file in(input);
  ASSERT_GE(in.fd(), 0);
  spawn_options options;
  options.closed_fds = {1};
  options.stdin_fd = in.fd();
  const run_result r = run("", options);
  EXPECT_EQ(r.status, exit_status::exited(0));
  EXPECT_EQ(in.offset(), static_cast<off_t>(input.size()));
}

TEST_F(descriptors, stdin_closed_at_start_is_an_empty_input) {
  spawn_options options;
  options.closed_fds = {0};
  const run_result r = run(kEmptyVaultHello, options);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, exit_status::exited(0));
}

TEST_F(descriptors, stderr_closed_at_start_changes_nothing) {
  spawn_options options;
  options.closed_fds = {2};
  const run_result r = run(kEmptyVaultHello + "{\"id\":1}\n", options);
  EXPECT_EQ(r.out, lines({kReady, R"({"id":1})"}));
  EXPECT_EQ(r.status, exit_status::exited(0));
}

TEST_F(descriptors, non_blocking_stdin_is_waited_on) {
  spawn_options options;
  options.nonblocking_stdin = true;
  child_process& child = start(options);
  // Give the program time to find its input empty before anything arrives.
  std::this_thread::sleep_for(milliseconds(100));
  ASSERT_TRUE(child.write(hello(kVault)));
  EXPECT_EQ(child.read_line(), kReady + "\n");
  std::this_thread::sleep_for(milliseconds(50));
  ASSERT_TRUE(child.write("{\"id\":1,\"refs\":[\"op://vault/item/password\"]}\n"));
  EXPECT_EQ(child.read_line(), R"({"id":1,"values":{"op://vault/item/password":"hunter2"}})"
                               "\n");
  child.close_stdin();
  EXPECT_EQ(child.wait(), exit_status::exited(0));
  EXPECT_EQ(child.read_all(), "");
}

TEST_F(descriptors, non_blocking_stdout_is_waited_on) {
  // A reply far larger than a pipe holds: the program meets a full pipe while nobody reads.
  const std::string big(600000, 'x');
  spawn_options options;
  options.nonblocking_stdout = true;
  child_process& child = start(options);
  ASSERT_TRUE(
      child.write(kEmptyVaultHello + "{\"id\":1,\"refs\":[\"" + big + "\"]}\n{\"id\":2}\n"));
  child.close_stdin();
  std::this_thread::sleep_for(milliseconds(200));
  const std::string out = child.read_all();
  EXPECT_TRUE(out ==
              lines({kReady, R"({"id":1,"errors":{")" + big + R"(":"parsing"}})", R"({"id":2})"}))
      << "got " << out.size() << " bytes";
  EXPECT_EQ(child.wait(), exit_status::exited(0));
}

// Set by the build: the sanitizers reserve address space of their own.
constexpr bool kSanitized = RESOLVER_SANITIZED;

using resources = resolver_process;

TEST_F(resources, running_out_of_memory_ends_the_process_silently) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#if !defined(__linux__)
  GTEST_SKIP() << "an address-space limit is enforced on Linux";
#endif
  // Enough to start and answer small requests; not enough for a line of 349,000 references.
  spawn_options options;
  options.address_space = 16 << 20;
  std::string big = "{\"id\":1,\"refs\":[\"\"";
  for (int i = 1; i < 349000; ++i) big += ",\"\"";
  big += "]}\n";
  child_process& child = start(options);
  ASSERT_TRUE(child.write(kEmptyVaultHello + "{\"id\":2}\n"));
  EXPECT_EQ(child.read_line(), kReady + "\n");
  EXPECT_EQ(child.read_line(), "{\"id\":2}\n");
  child.write(big);
  EXPECT_EQ(child.wait(), exit_status::killed_by(SIGABRT));
  EXPECT_EQ(child.read_all(), "");
  // TearDown checks that nothing reached stderr.
}

// A vault whose token and secrets are distinctive enough to be searched for in freed memory; one
// secret is short enough to be kept inside a string object rather than on the heap.
const std::string kLongSecret = "long-secret-5b0e8a1c94d37f26";
const std::string kShortSecret = "Sh0rt!pw";
// Its end lies pages into any block that holds it, past the part of a block before its first
// whole page.
const std::string kBigSecretEnd = "big-secret-end-e41f07";
const std::string kSecretVault = op::fixture_token(
    R"({"secrets":{"op://v/i/long":")" + kLongSecret + R"(","op://v/i/short":")" + kShortSecret +
    R"(","op://v/i/big":")" + std::string(10000, 'b') + kBigSecretEnd + R"("}})");

TEST_F(resources, freed_memory_holds_no_token_and_no_secret) {
#if defined(RESOLVER_FREE_SCANNER)
  const std::string report = testing::TempDir() + "freed_report.txt";
  const std::string needles =
      kSecretVault + "\n" + kLongSecret + "\n" + kShortSecret + "\n" + kBigSecretEnd;
  auto scanned = [&](const std::string& program, std::string_view input) {
    std::remove(report.c_str());
    spawn_options options;
    options.env = {std::string("LD_PRELOAD=") + RESOLVER_FREE_SCANNER,
                   "FREE_SCANNER_NEEDLES=" + needles, "FREE_SCANNER_REPORT=" + report};
    child_process child(program, options);
    const run_result r = finish(child, input);
    EXPECT_EQ(r.status, exit_status::exited(0)) << r.err;
    std::ifstream in(report);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // The scanner finds what is freed unwiped.
  EXPECT_NE(scanned(RESOLVER_FREES_A_NEEDLE, ""), "");

  const std::string resolve_both =
      R"({"id":1,"refs":["op://v/i/long","op://v/i/short","op://v/i/none","x"]})"
      "\n";
  // Replies of about 300 KB and then 800 KB, which outgrow the buffer that holds the line
  // written before: large blocks are overwritten too.
  auto big_request = [](int rejected) {
    std::string line = R"({"id":3,"refs":["op://v/i/big","op://v/i/long","op://v/i/short")";
    for (int i = 0; i < rejected; ++i) line += ",\"x" + std::to_string(1000000 + i) + "\"";
    return line + "]}\n";
  };
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"requests served", hello(kSecretVault) + resolve_both + resolve_both + "{\"id\":2}\n"},
      {"big replies", hello(kSecretVault) + big_request(15000) + big_request(40000)},
      {"escaped token",
       "{\"token\":\"ops\\u005f" + kSecretVault.substr(4) + "\"}\n" + resolve_both},
      {"token repeated, then refused", "{\"token\":\"" + kSecretVault + "\",\"token\":\"no\"}\n"},
      {"token then a bad version", "{\"token\":\"" + kSecretVault + "\",\"version\":1}\n"},
      {"creation fails", hello(kSecretVault + "AAAA")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scanned(kResolver, c.input), "");
  }
#else
  GTEST_SKIP() << "the freed-memory scanner is built for glibc without the sanitizers";
#endif
}

}  // namespace
}  // namespace resolver_test
