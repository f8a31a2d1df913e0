// The second half of the conversation: the request loop.
#pragma once

#include "line_reader.h"
#include "line_writer.h"
#include "op/client.h"

namespace resolver {

// Answers every line the reader gives with exactly one reply, written before the next line is
// read: "bad_request" with id 0 for a line that does not decode, else what resolve() gives under
// the background context. Returns when the reader gives no further line.
void serve(line_reader& reader, line_writer& writer, op::client& client);

}  // namespace resolver
