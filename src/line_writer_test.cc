#include "line_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "freed_watch_for_test.h"
#include "pipe_for_test.h"

namespace resolver {
namespace {

using namespace testing_pipes;

TEST(line_writer, writes_one_line_per_answer) {
  const fd_pair p = make_pipe();
  line_writer writer(p.write_end);
  EXPECT_TRUE(writer.write(handshake_answer{}));
  reply r;
  r.id = 5;
  EXPECT_TRUE(writer.write(r));
  ::close(p.write_end);
  EXPECT_EQ(read_all(p.read_end), "{\"ready\":true}\n{\"id\":5}\n");
  EXPECT_EQ(writer.error(), 0);
  ::close(p.read_end);
}

TEST(line_writer, keeps_the_first_failure_and_drops_every_later_line) {
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  line_writer writer(full);
  EXPECT_FALSE(writer.write(handshake_answer{}));
  EXPECT_EQ(writer.error(), ENOSPC);
  EXPECT_FALSE(writer.write(reply{}));
  EXPECT_EQ(writer.error(), ENOSPC);
  ::close(full);
}

// The writer keeps its buffer for its capacity, where a shorter later line would leave an earlier
// line's tail. No line may stay there once it is out or has failed: when the writer goes and its
// buffer is freed, the secret as it was written is not in it.
TEST(line_writer, overwrites_each_line_once_it_is_written_or_has_failed) {
  const std::string secret = "s3cret<&>0123456789abcdef";
  const std::string written = "s3cret\\u003c\\u0026\\u003e0123456789abcdef";
  // Long enough that the secret lies well past what the short line's encoding touches.
  const std::string reference = "op://vault/item/" + std::string(200, 'f');
  const fd_pair p = make_pipe();
  const int full = ::open("/dev/full", O_WRONLY);
  for (const int fd : {p.write_end, full}) {
    if (fd < 0) continue;
    mem::testing_freed::freed_watch watch(written);
    {
      line_writer writer(fd);
      reply r;
      r.values.put(reference, secret);
      writer.write(r);
      writer.write(reply{});
    }
    EXPECT_EQ(watch.hits(), 0) << (fd == full ? "after a failed write" : "after a written line");
  }
  ::close(p.write_end);
  EXPECT_NE(read_all(p.read_end).find(written), std::string::npos);
  ::close(p.read_end);
  if (full >= 0) ::close(full);
}

TEST(line_writer, a_closed_descriptor_is_a_failure_not_a_crash) {
  line_writer writer(-1);
  EXPECT_FALSE(writer.write(reply{}));
  EXPECT_EQ(writer.error(), EBADF);
}

TEST(line_writer, waits_on_a_non_blocking_descriptor_until_the_whole_line_is_out) {
  const fd_pair p = make_pipe();
  ::fcntl(p.write_end, F_SETFL, ::fcntl(p.write_end, F_GETFL) | O_NONBLOCK);
  reply r;
  const std::string big(1 << 20, 'v');  // far more than a pipe holds
  r.values.put("op://v/i/f", big);
  std::string got;
  std::thread drain([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = read_all(p.read_end);
  });
  line_writer writer(p.write_end);
  EXPECT_TRUE(writer.write(r));
  ::close(p.write_end);
  drain.join();
  EXPECT_EQ(got, "{\"id\":0,\"values\":{\"op://v/i/f\":\"" + big + "\"}}\n");
  ::close(p.read_end);
}

TEST(line_writer_death, a_broken_pipe_ends_the_process_by_sigpipe_even_when_ignored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (auto disposition : {0, 1}) {
    EXPECT_EXIT(
        {
          if (disposition == 0) {
            ::signal(SIGPIPE, SIG_IGN);
          } else {
            sigset_t s;
            sigemptyset(&s);
            sigaddset(&s, SIGPIPE);
            ::sigprocmask(SIG_BLOCK, &s, nullptr);
          }
          const fd_pair p = make_pipe();
          ::close(p.read_end);
          line_writer writer(p.write_end);
          writer.write(reply{});
          ::_exit(0);
        },
        testing::KilledBySignal(SIGPIPE), "");
  }
}

}  // namespace
}  // namespace resolver
