// A whole conversation, from the bytes a host writes to the bytes the program answers: the
// handshake and every request go through the program's own road (line reader, decoder,
// handshake, screening, resolve, line writer) against a scripted client, and the output must be
// byte for byte what a plain model of the rules expects. The model trusts only the decoder and
// the encoder, which have fuzzers of their own.

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.h"
#include "check.h"
#include "decoder.h"
#include "encoder.h"
#include "handshake.h"
#include "line_reader.h"
#include "line_writer.h"
#include "records.h"
#include "serve.h"

namespace resolver::fuzz {
namespace {

// Hands out the whole input, then its end.
class memory_source final : public byte_source {
 public:
  explicit memory_source(std::string_view bytes) : rest_(bytes) {}
  long read(std::span<char> into) override {
    const std::size_t n = std::min(into.size(), rest_.size());
    std::copy_n(rest_.data(), n, into.data());
    rest_.remove_prefix(n);
    return static_cast<long>(n);
  }

 private:
  std::string_view rest_;
};

// The input's lines as the rules split them (every line is far below the limit here).
std::vector<std::string> split_lines(std::string_view in) {
  std::vector<std::string> lines;
  while (!in.empty()) {
    const std::size_t lf = in.find('\n');
    std::string_view line = in.substr(0, lf);
    in.remove_prefix(lf == std::string_view::npos ? in.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
  }
  return lines;
}

std::uint32_t hash(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// Errors the scripted library fails with: texts in ASCII, with and without the kinds that
// classification looks for.
op::error library_error(std::uint32_t pick) {
  switch (pick % 7) {
    case 0:
      return op::error("Too many requests", op::error_kind::rate_limited);
    case 1:
      return op::error::wrapping("error initializing client: Too many requests",
                                 {op::error("Too many requests", op::error_kind::rate_limited)});
    case 2:
      return op::error::wrapping(
          "network", {op::error("context deadline exceeded", op::error_kind::deadline_exceeded)});
    case 3:
      return op::error("error initializing client: invalid TOKEN");
    case 4:
      return op::error("Post \"https://x\": dial tcp: Connection refused");
    case 5:
      return op::error("");
    default:
      return op::error("module is closed\n    at core::invoke");
  }
}

// Classification as the rules state it, for ASCII texts.
failure expected_failure(const op::error& e) {
  if (e.holds(op::error_kind::rate_limited)) return {"rate_limited", e.text()};
  if (e.holds(op::error_kind::deadline_exceeded)) {
    return {"timeout", "1Password didn't answer in 30 seconds."};
  }
  std::string lower = e.text();
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
  if (has("token") || has("auth")) return {"auth", e.text()};
  if (has("network") || has("connect") || has("dns")) return {"offline", e.text()};
  return {"failed", e.text()};
}

// The scripted library's answer to a batch call, a function of the references alone: a
// reference holding '!' fails the whole call; otherwise each distinct reference gets a secret,
// an error type, both, neither or no entry, and one ending in '+' brings a key nobody asked for.
op::result<op::resolve_all_answer> scripted_answer(std::span<const std::string> refs) {
  for (const std::string& ref : refs) {
    if (ref.find('!') != std::string::npos) return library_error(hash(ref));
  }
  op::resolve_all_answer answer;
  for (const std::string& ref : refs) {
    op::resolve_entry entry;
    const std::uint32_t pick = hash(ref) % 5;
    if (pick == 4) continue;
    if (pick == 0 || pick == 2) entry.content = op::secret_content{"s:" + ref, "item", "vault"};
    if (pick == 1 || pick == 2) entry.error = op::reference_error{ref.substr(5), std::nullopt};
    answer.entries[ref] = entry;
    if (ref.ends_with('+'))
      answer.entries["op://extra/" + ref] = {op::secret_content{"x", "", ""}, {}};
  }
  return answer;
}

void require_deadline_of_thirty_seconds(const op::context& ctx) {
  require(!ctx.err().has_value(), "the call's context is live");
  const std::optional<op::clock::time_point> deadline = ctx.deadline();
  require(deadline.has_value(), "the call has a deadline");
  const auto left = *deadline - op::clock::now();
  require(left <= std::chrono::seconds(30) && left > std::chrono::seconds(29),
          "the deadline is 30 seconds away");
}

class scripted_client final : public op::client, public op::secrets_api {
 public:
  op::secrets_api& secrets() override { return *this; }
  op::result<op::resolve_all_answer> resolve_all(const op::context& ctx,
                                                 std::span<const std::string_view> refs) override {
    require_deadline_of_thirty_seconds(ctx);
    contexts.push_back(ctx);
    calls.emplace_back(refs.begin(), refs.end());
    return scripted_answer(calls.back());
  }
  std::vector<std::vector<std::string>> calls;
  std::vector<op::context> contexts;
};

// The reply the rules give for a request that decoded, and the batch call they make, if any.
std::string expected_reply(const request& req, std::vector<std::vector<std::string>>* calls) {
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> errors;
  std::optional<failure> error;
  std::vector<std::string> accepted;
  for (std::string_view ref : req.refs) {
    if (ref.size() >= 5 && ref.starts_with("op://") && ref.size() <= 512 && accepted.size() < 100) {
      accepted.emplace_back(ref);
    } else {
      errors[std::string(ref)] = "parsing";
    }
  }
  if (!accepted.empty()) {
    calls->push_back(accepted);
    op::result<op::resolve_all_answer> answer = scripted_answer(accepted);
    if (!answer.ok()) {
      error = expected_failure(answer.err());
    } else {
      for (auto& [key, entry] : answer.value().entries) {
        if (entry.content) {
          values[key] = entry.content->secret;
        } else if (entry.error) {
          errors[key] = entry.error->type;
        }
      }
    }
  }
  reply r;
  r.id = req.id;
  for (const auto& [k, v] : values) r.values.put(k, v);
  for (const auto& [k, v] : errors) r.errors.put(k, v);
  r.error = error;
  std::string line;
  encode(r, &line);
  return line;
}

// The whole output the rules give for `lines`, and the calls they make.
std::string expected_output(const std::vector<std::string>& lines, bool creation_fails,
                            const op::error& creation_error,
                            std::vector<std::vector<std::string>>* calls) {
  if (lines.empty()) return "";
  std::string out;
  hello h;
  if (!decode(lines[0], &h) || !h.token.starts_with("ops_")) {
    encode(handshake_answer{failure{"bad_token",
                                    "The first message must be a service account token "
                                    "(ops_\xE2\x80\xA6)."}},
           &out);
    return out;
  }
  if (creation_fails) {
    encode(handshake_answer{expected_failure(creation_error)}, &out);
    return out;
  }
  encode(handshake_answer{}, &out);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    request req;
    if (!decode(lines[i], &req)) {
      reply bad;
      bad.error =
          failure{"bad_request", "Each request is {\"id\":\xE2\x80\xA6,\"refs\":[\xE2\x80\xA6]}."};
      encode(bad, &out);
      continue;
    }
    out += expected_reply(req, calls);
  }
  return out;
}

int output_fd() {
  static FILE* const file = std::tmpfile();
  require(file != nullptr, "a scratch file for the output");
  return fileno(file);
}

std::string read_output(int fd) {
  std::string out;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    require(n >= 0, "the output reads back");
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

}  // namespace
}  // namespace resolver::fuzz

using namespace resolver;
using namespace resolver::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= line_reader::kMaxLine) return 0;  // the limits belong to the reader's own fuzzer
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = split_lines(input);

  // Creation fails for tokens whose last byte says so, with an error that the token picks.
  hello first;
  const bool hello_decodes = !lines.empty() && decode(lines[0], &first);
  const bool creation_fails = hello_decodes && !first.token.empty() && first.token.back() % 4 == 0;
  const op::error creation_error = library_error(hash(first.token));
  const std::string version = first.version.empty() ? "unknown" : first.version;

  const int fd = output_fd();
  require(::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0, "the output file empties");
  std::vector<std::vector<std::string>> made_calls;
  std::vector<op::context> contexts;
  int creations = 0;
  {
    memory_source source(input);
    line_reader reader(source);
    line_writer writer(fd);
    std::optional<op::context> creation_context;
    const client_factory factory =
        [&](const op::context& ctx,
            std::span<const op::option> options) -> op::result<std::unique_ptr<op::client>> {
      ++creations;
      require_deadline_of_thirty_seconds(ctx);
      creation_context = ctx;
      require(options.size() == 2, "two creation options");
      const auto* token = std::get_if<op::token_option>(&options[0]);
      const auto* integration = std::get_if<op::integration_option>(&options[1]);
      require(token != nullptr && token->token == first.token, "the token option comes first");
      require(integration != nullptr && integration->name == "Quorva" &&
                  integration->version == version,
              "the integration option names the program and the host's version");
      if (creation_fails) return creation_error;
      return std::unique_ptr<op::client>(std::make_unique<scripted_client>());
    };
    if (const auto line = reader.next()) {
      std::unique_ptr<op::client> client = handshake(*line, writer, factory);
      if (creation_context)
        require(creation_context->err().has_value(), "creation's deadline is released");
      if (client) {
        serve(reader, writer, *client);
        auto& scripted = static_cast<scripted_client&>(*client);
        made_calls = scripted.calls;
        contexts = scripted.contexts;
      }
    }
  }
  for (const op::context& ctx : contexts) {
    require(ctx.err().has_value(), "every request's deadline is released");
  }

  std::vector<std::vector<std::string>> expected_calls;
  const std::string expected =
      expected_output(lines, creation_fails, creation_error, &expected_calls);
  require(creations == (!lines.empty() && hello_decodes && first.token.starts_with("ops_")),
          "one creation, only for a token with the prefix");
  require(made_calls == expected_calls,
          "one batch call per request with accepted references, "
          "of exactly those references in order");
  require(read_output(fd) == expected, "the output is what the rules give");
  return 0;
}
