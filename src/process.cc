#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <initializer_list>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace resolver {
namespace {

void open_missing_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

void make_ending_signals_fatal() {
  for (int sig : {SIGPIPE, SIGTERM}) ::signal(sig, SIG_DFL);
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
  ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
}

// A write past the file-size limit then fails with EFBIG, as one to a full disk fails, instead of
// ending the process: the line writer keeps the failure and the program goes on reading.
void make_oversized_writes_fail() { ::signal(SIGXFSZ, SIG_IGN); }

void forbid_dumps() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
#if defined(__linux__)
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

}  // namespace

void prepare_process() {
  open_missing_standard_descriptors();
  make_ending_signals_fatal();
  make_oversized_writes_fail();
  forbid_dumps();
  std::set_terminate([] { std::abort(); });
}

}  // namespace resolver
