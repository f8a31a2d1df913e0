/*
 * Runs the request loop: each line is decoded, a line that does not decode gets the fixed
 * "bad_request" reply, and any other line gets what resolve() gives, written before the next line
 * is read.
 */
#include "serve.h"

#include "decoder.h"
#include "resolve.h"

namespace resolver {
namespace {

reply bad_request() {
  reply r;
  r.error =
      failure{"bad_request", "Each request is {\"id\":\xE2\x80\xA6,\"refs\":[\xE2\x80\xA6]}."};
  return r;
}

}  // namespace

void serve(line_reader& reader, line_writer& writer, op::client& client) {
  while (const auto line = reader.next()) {
    request req;
    if (!decode(std::string_view(line->data(), line->size()), &req)) {
      writer.write(bad_request());
      continue;
    }
    writer.write(resolve(op::context::background(), client, req.id, req.refs));
  }
}

}  // namespace resolver
