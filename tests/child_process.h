// Running a program as a child process over pipes, the way a host runs the resolver.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace resolver_test {

using std::chrono::milliseconds;

// How long any single step waits for the child before giving up on it.
inline constexpr milliseconds kPatience{5000};

// How the child is set up between fork and exec.
struct spawn_options {
  // SIGPIPE, SIGTERM, SIGINT, SIGHUP and SIGXFSZ start at their default action unless ignored
  // here.
  std::vector<int> ignored_signals;  // SIG_IGN
  std::vector<int> blocked_signals;  // in the child's signal mask; the mask is otherwise empty
  std::vector<int> closed_fds;       // any of 0, 1, 2, closed just before exec
  int stdin_fd = -1;                 // when >= 0, the child's stdin in place of a pipe
  int stdout_fd = -1;                // when >= 0, the child's stdout in place of a pipe
  bool nonblocking_stdin = false;    // O_NONBLOCK on the child's end of the stdin pipe
  bool nonblocking_stdout = false;   // O_NONBLOCK on the child's end of the stdout pipe
  std::vector<std::string> env;      // "NAME=value" added to this process's environment
  std::size_t address_space = 0;     // when > 0, the child's RLIMIT_AS in bytes
  std::size_t file_size = 0;         // when > 0, the child's RLIMIT_FSIZE in bytes
};

// How a child ended: an exit status, a terminating signal, or neither within the patience
// given (the child was then killed).
struct exit_status {
  int code = -1;
  int signal = 0;
  bool hung = false;

  static exit_status exited(int code) { return {code, 0, false}; }
  static exit_status killed_by(int sig) { return {-1, sig, false}; }
  bool operator==(const exit_status&) const = default;
};
std::ostream& operator<<(std::ostream& os, const exit_status& s);

// One child process. Its stdin and stdout are pipes (unless spawn_options hands it descriptors
// of its own) and its stderr is always a pipe, collected in full. Every call is bounded in
// time; the destructor kills a child that is still running and reaps it.
class child_process {
 public:
  child_process(const std::string& path, const spawn_options& options);
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  // Whether fork and the pipes succeeded. A failed exec shows as exit status 127.
  bool started() const { return pid_ > 0; }

  // Writes all of `bytes` to the child's stdin, collecting its output meanwhile so that neither
  // side can stall the other. False when the pipe broke or `patience` ran out first.
  bool write(std::string_view bytes, milliseconds patience = kPatience);

  // Closes the parent's end of the stdin pipe: the child sees the end of its input.
  void close_stdin();

  // Closes the parent's end of the stdout pipe: the child's next write meets a broken pipe.
  void close_stdout();

  // The next line of stdout, its line feed included; nothing when stdout ended or `patience`
  // ran out first.
  std::optional<std::string> read_line(milliseconds patience = kPatience);

  // Everything on stdout not yet handed out, up to its end or until `patience` runs out.
  std::string read_all(milliseconds patience = kPatience);

  // Sends `sig` to the child.
  bool kill(int sig);

  // Waits for the child to end, for at most `patience`, then kills it with SIGKILL and reports
  // it as hung. Collects stderr to its end. Later calls give the same status.
  exit_status wait(milliseconds patience = kPatience);

  // All the child wrote to stderr so far (complete after wait()).
  const std::string& stderr_text() const { return err_; }

 private:
  // Polls once for at most `timeout`, appending what stdout and stderr have; with
  // `want_stdin`, also for room in the stdin pipe. True when stdin has room.
  bool pump(std::chrono::steady_clock::time_point until, bool want_stdin);

  pid_t pid_ = -1;
  int in_ = -1;   // write end of the child's stdin
  int out_ = -1;  // read end of the child's stdout
  int err_fd_ = -1;
  std::string out_buf_;
  std::string err_;
  std::optional<exit_status> status_;
};

// Writes `input` to the child's stdin and closes it, collects stdout to its end, and waits for
// the child.
struct run_result {
  std::string out;
  std::string err;
  exit_status status;
};
run_result finish(child_process& child, std::string_view input);

}  // namespace resolver_test
