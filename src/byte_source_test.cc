#include "byte_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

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

std::atomic<int> signals_handled{0};

void count_signal(int) { signals_handled.fetch_add(1); }

// While it lives, SIGUSR1 runs count_signal without SA_RESTART, so that it interrupts a call that
// waits, and is not blocked on the thread that made it. Restores both when it ends.
class interrupting_signal {
 public:
  interrupting_signal() {
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGUSR1, &action, &old_action_);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGUSR1);
    ::pthread_sigmask(SIG_UNBLOCK, &only, &old_mask_);
  }
  ~interrupting_signal() {
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    ::sigaction(SIGUSR1, &old_action_, nullptr);
  }
  interrupting_signal(const interrupting_signal&) = delete;
  interrupting_signal& operator=(const interrupting_signal&) = delete;

 private:
  struct sigaction old_action_ {};
  sigset_t old_mask_{};
};

// A signal that lands on the reading thread while it waits for input, before any has arrived,
// makes the waiting call fail with EINTR: the read must wait again and give what comes later.
TEST(fd_source, a_signal_while_waiting_does_not_end_the_read) {
  const struct {
    const char* what;
    bool non_blocking;
  } cases[] = {
      {"blocking: interrupts read(2)", false},
      {"non-blocking: interrupts poll(2)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fd_pair p = make_pipe();
    if (c.non_blocking) {
      ::fcntl(p.read_end, F_SETFL, ::fcntl(p.read_end, F_GETFL) | O_NONBLOCK);
    }
    const interrupting_signal interrupting;
    const int handled_before = signals_handled.load();
    const pthread_t reader = ::pthread_self();
    std::thread feeder([&p, reader, handled_before] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the read is waiting by now
      ::pthread_kill(reader, SIGUSR1);
      for (int i = 0; i < 5000 && signals_handled.load() == handled_before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      write_all(p.write_end, "late");
      ::close(p.write_end);
    });
    fd_source source(p.read_end);
    char buf[8];
    const long n = source.read(buf);
    feeder.join();
    EXPECT_EQ(signals_handled.load(), handled_before + 1);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(buf, 4), "late");
    ::close(p.read_end);
  }
}

}  // namespace
}  // namespace resolver
