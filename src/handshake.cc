/*
 * Runs the handshake: it decodes the first line, checks the token prefix, creates the client under
 * a deadline and writes exactly one answer line. The line is overwritten right after decoding. The
 * decoded token and the copy placed in the options are overwritten once creation returns, or at
 * refusal.
 */
#include "handshake.h"

#include <string>
#include <utility>
#include <vector>

#include "call_deadline.h"
#include "classify.h"
#include "decoder.h"
#include "memory/wipe.h"

namespace resolver {
namespace {

constexpr std::string_view kRefusalMessage =
    "The first message must be a service account token (ops_\xE2\x80\xA6).";
// The static_assert ties the message text to kTokenPrefix, so changing one without the other stops
// the build.
static_assert(kRefusalMessage.substr(51, 4) == kTokenPrefix, "the refusal names the prefix");

failure refusal() { return {"bad_token", std::string(kRefusalMessage)}; }

}  // namespace

std::unique_ptr<op::client> handshake(std::span<char> line, line_writer& writer,
                                      const client_factory& create_client) {
  hello h;
  const bool decoded = decode(std::string_view(line.data(), line.size()), &h);
  // The line is wiped before any branch, so every path leaves the line free of the token.
  mem::wipe(line.data(), line.size());
  if (!decoded || !h.token.starts_with(kTokenPrefix)) {
    mem::wipe(&h.token);
    writer.write(handshake_answer{refusal()});
    return nullptr;
  }
  std::string version = h.version.empty() ? std::string("unknown") : h.version;

  // The result and the options live outside the block. The result therefore outlives the deadline
  // scope, and the token copy inside the options can still be wiped afterwards.
  std::optional<op::result<std::unique_ptr<op::client>>> created;
  std::vector<op::option> options;
  {
    // Leaving the block ends the scope and releases the deadline as soon as creation returns. The
    // tests see this as the context reporting canceled.
    op::deadline_scope deadline(op::context::background(), kCallTimeout);
    options.reserve(2);
    options.emplace_back(op::token_option{h.token});
    options.emplace_back(op::integration_option{"Quorva", std::move(version)});
    created.emplace(create_client(deadline.ctx(), options));
  }
  mem::wipe(&h.token);
  // options[0] is always the token option, because it is emplaced first.
  mem::wipe(&std::get<op::token_option>(options[0]).token);

  if (!created->ok()) {
    writer.write(handshake_answer{classify(created->err())});
    return nullptr;
  }
  writer.write(handshake_answer{});
  return std::move(created->value());
}

}  // namespace resolver
