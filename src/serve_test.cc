/*
 * Runs serve() over real pipes. serve_input feeds the input on one thread, drains the output on
 * another and returns all that was written once the loop has ended. The tests check one reply per
 * line in order, that a failed call does not end the loop, and that a line over the reader's limit
 * ends it without a reply.
 */
#include "serve.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "pipe_for_test.h"
#include "scripted_client_for_test.h"

namespace resolver {
namespace {

using namespace testing_pipes;

const std::string kBadRequest =
    "{\"id\":0,\"error\":{\"code\":\"bad_request\",\"message\":"
    "\"Each request is {\\\"id\\\":\xE2\x80\xA6,\\\"refs\\\":[\xE2\x80\xA6]}.\"}}\n";

// What the loop writes for `input` with `client`.
std::string serve_input(const std::string& input, scripted_client& client) {
  const fd_pair in = make_pipe();
  const fd_pair out = make_pipe();
  // Feeding and draining on their own threads keep serve() from blocking on a full pipe in either
  // direction.
  std::thread feeder = feed(in.write_end, {input}, false);
  std::string written;
  std::thread drain([&] { written = read_all(out.read_end); });
  fd_source source(in.read_end);
  line_reader reader(source);
  line_writer writer(out.write_end);
  serve(reader, writer, client);
  ::close(out.write_end);
  ::close(in.read_end);
  // The closes come first: drain sees end of file only once out's write end is closed, and a
  // feeder still writing is released once in's read end is closed.
  feeder.join();
  drain.join();
  ::close(out.read_end);
  return written;
}

TEST(serve, answers_every_line_with_exactly_one_reply_in_order) {
  scripted_client client(
      [](const op::context&,
         std::span<const std::string_view> refs) -> op::result<op::resolve_all_answer> {
        op::resolve_all_answer a;
        for (auto r : refs) a.entries[std::string(r)].content = op::secret_content{"S", "", ""};
        return a;
      });
  const std::string input =
      "{\"id\":1,\"refs\":[\"op://a\"]}\n"
      "\n"
      "\r\n"
      "   \n"
      "{}\n"
      "null\n"
      "{\"token\":\"ops_abc\"}\n"
      "{\"id\":5,\"refs\":[\"op://b\"]} x\n"
      "{\"id\":2,\"refs\":[\"op://b\",\"y\"]}\n"
      "{\"id\":3";
  // An empty, CR-only or blank line and one with text after the object each get bad_request. "{}",
  // "null" and the token-only object decode with id 0 and no references. The last line has no
  // newline and still gets bad_request.
  EXPECT_EQ(serve_input(input, client),
            "{\"id\":1,\"values\":{\"op://a\":\"S\"}}\n" + kBadRequest + kBadRequest + kBadRequest +
                "{\"id\":0}\n{\"id\":0}\n{\"id\":0}\n" + kBadRequest +
                "{\"id\":2,\"values\":{\"op://b\":\"S\"},\"errors\":{\"y\":\"parsing\"}}\n" +
                kBadRequest);
  // Only ids 1 and 2 carry references, so only they reach the client.
  EXPECT_EQ(client.calls.size(), 2u);
}

TEST(serve, a_failed_call_does_not_end_the_loop) {
  int n = 0;
  scripted_client client(
      [&n](const op::context&,
           std::span<const std::string_view>) -> op::result<op::resolve_all_answer> {
        // The first call fails with "boom", which is classified as "failed". The second line is
        // still answered.
        if (n++ == 0) return op::error("boom");
        return op::resolve_all_answer{};
      });
  EXPECT_EQ(
      serve_input("{\"id\":1,\"refs\":[\"op://a\"]}\n{\"id\":2,\"refs\":[\"op://a\"]}\n", client),
      "{\"id\":1,\"error\":{\"code\":\"failed\",\"message\":\"boom\"}}\n{\"id\":2}\n");
}

TEST(serve, ends_without_a_reply_at_a_line_over_the_limit) {
  scripted_client client;
  // A 1048576-byte line is over the reader's limit: the loop returns after the first reply, and id
  // 2 is never answered.
  const std::string over(1048576, ' ');
  EXPECT_EQ(serve_input("{\"id\":1}\n" + over + "\n{\"id\":2}\n", client), "{\"id\":1}\n");
}

}  // namespace
}  // namespace resolver
