/*
 * Starts a program as a child with piped stdin, stdout and stderr, unless the options give
 * descriptors. A test can then write to it, read lines or all output, signal it and wait for its
 * exit, each under a time limit. The parent's pipe ends are non-blocking, and pump() polls them,
 * gathering stdout into out_buf_ and stderr into err_. That way a child blocked on a full pipe can
 * move on while the test writes or waits. wait() caches the status in status_; from then on kill()
 * returns false and the destructor kills nothing.
 */
#include "child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <utility>

extern char** environ;

namespace resolver_test {
namespace {

using clock = std::chrono::steady_clock;

// The signals whose disposition a child gets from the options alone, never from this process.
constexpr int kResetSignals[] = {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGXFSZ};

// FD_CLOEXEC keeps both ends out of the exec'd program. Only the copies that dup2 makes at 0 to 2
// survive, because dup2 does not copy the flag.
bool make_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

void close_fd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// Capped at 1000 ms so the int cannot overflow; once `until` has passed, 0 makes poll only check.
int poll_timeout(clock::time_point until) {
  const auto left = std::chrono::duration_cast<milliseconds>(until - clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

// Appends what `fd` has to `buf`; closes it at its end.
void drain(int* fd, std::string* buf) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(*fd, chunk, sizeof chunk);
    if (n > 0) {
      buf->append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    // The descriptors are non-blocking, so EAGAIN means nothing more for now. End of file or any
    // other error closes the descriptor, and pump stops polling it.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    close_fd(fd);
    return;
  }
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void become_child(const char* path, const spawn_options& o, char* const* envp, int in,
                               int out, int err) {
  // The reset comes first so that an option to ignore, for example SIGPIPE, overrides it. The mask
  // is replaced whole: only the options' blocked signals stay blocked.
  for (int sig : kResetSignals) ::signal(sig, SIG_DFL);
  for (int sig : o.ignored_signals) ::signal(sig, SIG_IGN);
  sigset_t mask;
  sigemptyset(&mask);
  for (int sig : o.blocked_signals) sigaddset(&mask, sig);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);

  // Failures before exec exit with 126 for dup2, 125 for setrlimit and 127 for execve, so they are
  // told apart in the exit status.
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
  if (o.nonblocking_stdin) set_nonblocking(0);
  if (o.nonblocking_stdout) set_nonblocking(1);
  // Closing after dup2 lets a test close any of 0 to 2 as well.
  for (int fd : o.closed_fds) ::close(fd);
  if (o.address_space > 0) {
    const rlimit limit{o.address_space, o.address_space};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
  }
  if (o.file_size > 0) {
    const rlimit limit{o.file_size, o.file_size};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
  }

  char* const argv[] = {const_cast<char*>(path), nullptr};
  ::execve(path, argv, envp);
  ::_exit(127);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const exit_status& s) {
  if (s.hung) return os << "hung (killed after the wait ran out)";
  if (s.signal != 0) return os << "killed by signal " << s.signal;
  return os << "exit status " << s.code;
}

child_process::child_process(const std::string& path, const spawn_options& options) {
  // A child that has gone must show as a failed write here, not end this process.
  ::signal(SIGPIPE, SIG_IGN);

  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  const bool piped = (options.stdin_fd >= 0 || make_pipe(in)) &&
                     (options.stdout_fd >= 0 || make_pipe(out)) && make_pipe(err);
  if (piped) {
    const int child_in = options.stdin_fd >= 0 ? options.stdin_fd : in[0];
    const int child_out = options.stdout_fd >= 0 ? options.stdout_fd : out[1];
    // Built before fork: the child may only make async-signal-safe calls.
    std::vector<std::string> env_texts = options.env;
    for (char** e = environ; *e != nullptr; ++e) env_texts.emplace_back(*e);
    std::vector<char*> envp;
    // envp points into env_texts, which stays alive through fork; the child's copy of memory still
    // holds the texts for execve.
    for (std::string& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) become_child(path.c_str(), options, envp.data(), child_in, child_out, err[1]);
  }
  // The parent drops the child's ends so that the child's exit reaches out_ and err_ as end of
  // file, and closing in_ reaches the child as end of input. Unused slots are -1 and are skipped.
  close_fd(&in[0]);
  close_fd(&out[1]);
  close_fd(&err[1]);
  in_ = in[1];
  out_ = out[0];
  err_fd_ = err[0];
  for (int fd : {in_, out_, err_fd_}) {
    if (fd >= 0) set_nonblocking(fd);
  }
  // fork failed: every parent end is closed, so later calls find no pipes.
  if (pid_ < 0) {
    close_fd(&in_);
    close_fd(&out_);
    close_fd(&err_fd_);
  }
}

// The child is killed only if it was never waited for. It is then reaped, retrying on EINTR, so no
// zombie is left.
child_process::~child_process() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int ignored;
    while (::waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
    }
  }
  close_fd(&in_);
  close_fd(&out_);
  close_fd(&err_fd_);
}

// Returns true only when stdin has room. Any readable or hung-up output is drained, and at end of
// file the descriptor is closed.
bool child_process::pump(clock::time_point until, bool want_stdin) {
  pollfd fds[3];
  nfds_t n = 0;
  if (want_stdin && in_ >= 0) fds[n++] = {in_, POLLOUT, 0};
  if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (::poll(fds, n, poll_timeout(until)) <= 0) return false;
  bool room = false;
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == in_) {
      room = true;
    } else if (fds[i].fd == out_) {
      drain(&out_, &out_buf_);
    } else {
      drain(&err_fd_, &err_);
    }
  }
  return room;
}

// On EAGAIN it waits through pump(), which also drains the outputs so a child blocked writing
// stdout can go back to reading. It returns false once stdin is closed, on a failed write (SIGPIPE
// is ignored), or when patience runs out.
bool child_process::write(std::string_view bytes, milliseconds patience) {
  const auto until = clock::now() + patience;
  while (!bytes.empty()) {
    if (in_ < 0) return false;
    const ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (clock::now() >= until) return false;
    pump(until, true);
  }
  return true;
}

void child_process::close_stdin() { close_fd(&in_); }

void child_process::close_stdout() { close_fd(&out_); }

// A line is returned with its '\n'. A final piece without one is never returned: end of file or
// running out of time gives nullopt.
std::optional<std::string> child_process::read_line(milliseconds patience) {
  const auto until = clock::now() + patience;
  for (;;) {
    const std::size_t lf = out_buf_.find('\n');
    if (lf != std::string::npos) {
      std::string line = out_buf_.substr(0, lf + 1);
      out_buf_.erase(0, lf + 1);
      return line;
    }
    if (out_ < 0 || clock::now() >= until) return std::nullopt;
    pump(until, false);
  }
}

std::string child_process::read_all(milliseconds patience) {
  const auto until = clock::now() + patience;
  while (out_ >= 0 && clock::now() < until) pump(until, false);
  return std::exchange(out_buf_, std::string());
}

bool child_process::kill(int sig) { return pid_ > 0 && !status_ && ::kill(pid_, sig) == 0; }

// The child is polled without blocking, and the pipes are pumped about every 10 ms so it cannot
// stall on a full pipe. When patience runs out it is killed once and reported as hung, whatever
// its signal. A waitpid error other than EINTR caches a default status.
exit_status child_process::wait(milliseconds patience) {
  if (status_) return *status_;
  if (pid_ <= 0) return *(status_ = exit_status{});
  const auto until = clock::now() + patience;
  bool hung = false;
  int raw = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) return *(status_ = exit_status{});
    if (clock::now() >= until && !hung) {
      hung = true;
      ::kill(pid_, SIGKILL);
    }
    pump(clock::now() + milliseconds(10), false);
  }
  // The child is gone: its pipes reach their ends unless something else holds them.
  const auto drained = clock::now() + milliseconds(1000);
  while ((out_ >= 0 || err_fd_ >= 0) && clock::now() < drained) pump(drained, false);

  if (hung) return *(status_ = exit_status{-1, 0, true});
  if (WIFSIGNALED(raw)) return *(status_ = exit_status::killed_by(WTERMSIG(raw)));
  return *(status_ = exit_status::exited(WEXITSTATUS(raw)));
}

run_result finish(child_process& child, std::string_view input) {
  child.write(input);  // a child that stops reading early makes the rest fail to go out
  // stdin is closed before reading so a child that reads to end of input can finish. wait() then
  // collects the rest of stderr.
  child.close_stdin();
  run_result r;
  r.out = child.read_all();
  r.status = child.wait();
  r.err = child.stderr_text();
  return r;
}

}  // namespace resolver_test
