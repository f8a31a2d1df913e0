#include "byte_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "pipe_for_test.h"

namespace resolver {
namespace {

using namespace testing_pipes;

TEST(fd_source, reads_what_has_arrived_then_the_end) {
  const fd_pair p = make_pipe();
  write_all(p.write_end, "abc");
  ::close(p.write_end);
  fd_source source(p.read_end);
  char buf[8];
  EXPECT_EQ(source.read(buf), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(source.read(buf), 0);
  ::close(p.read_end);
}

TEST(fd_source, a_read_that_fails_gives_minus_one) {
  char buf[8];
  const int dir = ::open(".", O_RDONLY);  // read(2) on a directory fails
  ASSERT_GE(dir, 0);
  fd_source directory(dir);
  EXPECT_EQ(directory.read(buf), -1);
  ::close(dir);
  fd_source closed(-1);
  EXPECT_EQ(closed.read(buf), -1);
}

TEST(fd_source, waits_on_a_non_blocking_descriptor) {
  const fd_pair p = make_pipe();
  ::fcntl(p.read_end, F_SETFL, ::fcntl(p.read_end, F_GETFL) | O_NONBLOCK);
  std::thread feeder([&p] {  // writes only once the read has found the pipe empty
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_all(p.write_end, "late");
    ::close(p.write_end);
  });
  fd_source source(p.read_end);
  char buf[8];
  EXPECT_EQ(source.read(buf), 4);
  EXPECT_EQ(std::string(buf, 4), "late");
  feeder.join();
  ::close(p.read_end);
}

}  // namespace
}  // namespace resolver
