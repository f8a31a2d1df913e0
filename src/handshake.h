// The first half of the conversation: the handshake.
#pragma once

#include <functional>
#include <memory>
#include <span>

#include "line_writer.h"
#include "op/client.h"

namespace resolver {

// Creates the client library's client from options under a context: op::new_client, or a
// scripted stand-in in tests.
using client_factory = std::function<op::result<std::unique_ptr<op::client>>(
    const op::context&, std::span<const op::option>)>;

// The prefix of every service-account token.
inline constexpr std::string_view kTokenPrefix = "ops_";

// Answers the handshake line with exactly one line. Decodes it as a hello; refuses it with
// "bad_token" when it does not decode or its token does not begin with kTokenPrefix. Otherwise
// creates the client from the token and the integration "Quorva" with the host's version
// ("unknown" when empty), under a deadline of kCallTimeout (call_deadline.h) released as soon as
// creation returns, and answers {"ready":true} or the classified failure.
//
// Returns the client after a ready answer, null after any other. Every copy of the token that
// the program made, and the line itself, are overwritten before it returns.
std::unique_ptr<op::client> handshake(std::span<char> line, line_writer& writer,
                                      const client_factory& create_client);

}  // namespace resolver
