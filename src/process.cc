#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace resolver {

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
  sigset_t fatal;
  sigemptyset(&fatal);
  for (int sig : {SIGPIPE, SIGTERM}) {
    ::signal(sig, SIG_DFL);
    sigaddset(&fatal, sig);
  }
  ::sigprocmask(SIG_UNBLOCK, &fatal, nullptr);
}

}  // namespace resolver
