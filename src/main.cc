// resolver: answers a host's handshake and requests for secret references, one JSON line each,
// on standard input and standard output.
#include <unistd.h>

#include "byte_source.h"
#include "handshake.h"
#include "line_reader.h"
#include "line_writer.h"
#include "process.h"
#include "serve.h"

int main() {
  resolver::prepare_process();
  resolver::fd_source input(STDIN_FILENO);
  resolver::line_reader reader(input);
  resolver::line_writer writer(STDOUT_FILENO);
  const auto first = reader.next();
  if (!first) return 0;
  std::unique_ptr<op::client> created = resolver::handshake(*first, writer, op::new_client);
  if (!created) return 0;
  // The client lives until the process ends; it is never released.
  static op::client* const client = created.release();
  resolver::serve(reader, writer, *client);
  return 0;
}
