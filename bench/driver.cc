// Runs the program over pipes as its host does and measures what the host sees: the round trip
// of one request at a time, the throughput of many requests written at once, and the peak
// resident memory of the process after a conversation that includes a 1 MiB request line. The
// same conversation with a trivial line echo (this program run as `resolver_driver --echo`),
// and the peak memory of `true`, are measured in the same run as baselines.
//
// Usage: resolver_driver PATH_TO_RESOLVER [ROUND_TRIPS [REQUESTS_AT_ONCE]]
//
// Every wait is bounded and every child is reaped: on a stall the driver kills its child,
// reports the failure on standard error and exits 1. It prints a table and exits 0 otherwise.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "op/fixture.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): not in every unistd.h

namespace {

using steady = std::chrono::steady_clock;

// The longest any single wait may take before the child counts as stalled.
constexpr int kStallMs = 10000;
// Round trips run before the timed ones, to settle caches and the scheduler.
constexpr int kWarmUp = 1000;
// The secret that the fixture vault holds, and the one reference that finds it.
constexpr std::string_view kVault = R"({"secrets":{"op://v/i/f":"s3cret"}})";

int fail(const char* what) {
  std::fprintf(stderr, "resolver_driver: %s\n", what);
  return 1;
}

// Waits for `events` on `fd` for up to kStallMs. False on a stall or a poll error.
bool wait_for(int fd, short events) {
  pollfd pfd{fd, events, 0};
  const steady::time_point give_up = steady::now() + std::chrono::milliseconds(kStallMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - steady::now()).count();
    if (left <= 0) return false;
    const int n = ::poll(&pfd, 1, static_cast<int>(left));
    if (n > 0) return true;  // ready, or an error that the next read or write reports
    if (n < 0 && errno != EINTR) return false;
  }
}

// Writes all of `bytes` to the non-blocking `fd`. False on an error or a stall.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Splits what a non-blocking descriptor gives into lines.
class line_source {
 public:
  explicit line_source(int fd) : fd_(fd), buf_(1 << 16, '\0') {}

  // The next line without its line feed, valid until the next call. False at the end of input,
  // on an error or on a stall.
  bool next(std::string_view* line) {
    for (;;) {
      const char* nl =
          static_cast<const char*>(std::memchr(buf_.data() + scanned_, '\n', end_ - scanned_));
      if (nl != nullptr) {
        const std::size_t at = static_cast<std::size_t>(nl - buf_.data());
        *line = std::string_view(buf_.data() + begin_, at - begin_);
        begin_ = scanned_ = at + 1;
        return true;
      }
      scanned_ = end_;
      if (!fill()) return false;
    }
  }

 private:
  bool fill() {
    if (begin_ > 0) {  // the bytes handed out make room
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      scanned_ -= begin_;
      begin_ = 0;
    }
    if (buf_.size() - end_ < (1 << 15)) buf_.resize(buf_.size() * 2);
    for (;;) {
      const ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
      if (n > 0) {
        end_ += static_cast<std::size_t>(n);
        return true;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (!wait_for(fd_, POLLIN)) return false;
    }
  }

  int fd_;
  std::string buf_;
  std::size_t begin_ = 0;
  std::size_t scanned_ = 0;
  std::size_t end_ = 0;
};

// A child process whose standard input and output are pipes to us. Killed and reaped when
// destroyed unless finish() has reaped it.
class child {
 public:
  // Starts `argv` (argv[0] searched in PATH when it holds no slash) with SIGPIPE at its default
  // action and no signal blocked. Null when it cannot start.
  static std::unique_ptr<child> start(const std::vector<std::string>& argv) {
    int to[2];
    int from[2];
    if (::pipe(to) != 0) return nullptr;
    if (::pipe(from) != 0) {
      ::close(to[0]);
      ::close(to[1]);
      return nullptr;
    }
    // Our ends: not inherited by this child or any later one, and never blocking.
    for (int fd : {to[1], from[0]}) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, to[0]);
    posix_spawn_file_actions_addclose(&actions, from[1]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attr, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &signals);
    posix_spawnattr_setflags(&attr,
                             static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(to[0]);
    ::close(from[1]);
    if (rc != 0) {
      ::close(to[1]);
      ::close(from[0]);
      return nullptr;
    }
    return std::unique_ptr<child>(new child(pid, to[1], from[0]));
  }

  ~child() {
    close_in();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  child(const child&) = delete;
  child& operator=(const child&) = delete;

  int in() const { return in_; }
  line_source& replies() { return replies_; }

  // Ends the child at once; finish() or the destructor still reaps it.
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }

  // Ends the child's input.
  void close_in() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The peak resident memory of the child's present program image so far, in KiB, where the
  // system tells it (Linux: VmHWM), else -1. Unlike the figure that finish() reports, it never
  // includes memory of the process before its last exec.
  long high_water_kib() const {
#ifdef __linux__
    const std::string path = "/proc/" + std::to_string(pid_) + "/status";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    long kib = -1;
    char row[256];
    while (std::fgets(row, sizeof row, f) != nullptr) {
      if (std::sscanf(row, "VmHWM: %ld kB", &kib) == 1) break;
    }
    std::fclose(f);
    return kib;
#else
    return -1;
#endif
  }

  struct outcome {
    bool ended_by_itself = false;  // within kStallMs, else it was killed
    int status = 0;                // as waitpid gives it
    long max_rss_kib = 0;
  };

  // Closes the child's input, waits up to kStallMs for it to end (then kills it), reaps it and
  // reports its status and peak resident memory.
  outcome finish() {
    close_in();
    outcome o;
    rusage usage{};
    const steady::time_point give_up = steady::now() + std::chrono::milliseconds(kStallMs);
    for (;;) {
      const pid_t r = ::wait4(pid_, &o.status, WNOHANG, &usage);
      if (r == pid_) {
        o.ended_by_itself = true;
        break;
      }
      if (r < 0 && errno != EINTR) break;
      if (steady::now() >= give_up) {
        ::kill(pid_, SIGKILL);
        while (::wait4(pid_, &o.status, 0, &usage) < 0 && errno == EINTR) {
        }
        break;
      }
      ::usleep(1000);
    }
    pid_ = -1;
#ifdef __APPLE__
    o.max_rss_kib = static_cast<long>(usage.ru_maxrss / 1024);  // bytes here
#else
    o.max_rss_kib = static_cast<long>(usage.ru_maxrss);  // kilobytes here
#endif
    return o;
  }

 private:
  child(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out), replies_(out) {}

  pid_t pid_;
  int in_;
  int out_;
  line_source replies_;
};

std::string request_line(std::int64_t id) {
  return "{\"id\":" + std::to_string(id) + ",\"refs\":[\"op://v/i/f\"]}\n";
}

std::string resolved_reply(std::int64_t id) {
  return "{\"id\":" + std::to_string(id) + ",\"values\":{\"op://v/i/f\":\"s3cret\"}}";
}

std::string echoed_reply(std::int64_t id) {
  std::string line = request_line(id);
  line.pop_back();
  return line;
}

// A request line of about `bytes` bytes, line feed included, of distinct references such as
// op://vault7/item-1234/field_12.
std::string big_request_line(std::size_t bytes) {
  std::string line = "{\"id\":7,\"refs\":[";
  line.reserve(bytes);
  char ref[64];
  for (unsigned i = 0;; ++i) {
    const int n = std::snprintf(ref, sizeof ref, "%s\"op://vault%u/item-%04u/field_%u\"",
                                i == 0 ? "" : ",", i % 10, (i / 10) % 10000, i % 100);
    if (line.size() + static_cast<std::size_t>(n) + 3 > bytes) break;
    line.append(ref, static_cast<std::size_t>(n));
  }
  line.append("]}\n");
  return line;
}

struct round_trips {
  double median_us = 0;
  double p99_us = 0;
};

// Sends `count` requests one at a time, each after the reply to the one before, and times each
// from its write to the arrival of its reply. False when a reply is missing or not `expect(id)`.
bool time_round_trips(child& c, int count, const std::function<std::string(std::int64_t)>& expect,
                      round_trips* out) {
  std::vector<std::int64_t> ns;
  ns.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < kWarmUp + count; ++i) {
    const std::string line = request_line(i);
    const std::string want = expect(i);
    const steady::time_point t0 = steady::now();
    std::string_view reply;
    if (!write_all(c.in(), line) || !c.replies().next(&reply)) return false;
    const steady::time_point t1 = steady::now();
    if (reply != want) return false;
    if (i >= kWarmUp)
      ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
  }
  std::sort(ns.begin(), ns.end());
  out->median_us = static_cast<double>(ns[ns.size() / 2]) / 1000.0;
  out->p99_us = static_cast<double>(ns[(ns.size() * 99 + 99) / 100 - 1]) / 1000.0;
  return true;
}

// Writes `bytes` from a second thread while this one reads `replies` reply lines, each handed to
// `check`. Returns the seconds from the first write to the last reply, or a negative number
// when a write or a reply failed; a stalled child is killed so that the writer returns too.
double exchange(child& c, const std::string& bytes, std::size_t replies,
                const std::function<bool(std::size_t, std::string_view)>& check) {
  std::atomic<bool> written{false};
  const steady::time_point t0 = steady::now();
  std::thread writer([&] { written = write_all(c.in(), bytes); });
  bool ok = true;
  for (std::size_t i = 0; i < replies && ok; ++i) {
    std::string_view reply;
    ok = c.replies().next(&reply) && check(i, reply);
  }
  const steady::time_point t1 = steady::now();
  if (!ok) c.kill();  // a writer waiting on a full pipe now fails at once
  writer.join();
  if (!ok || !written) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

// The line echo: each input line is written back whole with one write, as soon as it is in.
int echo_main() {
  std::string buf(1 << 16, '\0');
  std::size_t begin = 0;    // start of the bytes not yet written back
  std::size_t scanned = 0;  // no line feed in [begin, scanned)
  std::size_t end = 0;      // end of the bytes read
  for (;;) {
    while (const void* nl = std::memchr(buf.data() + scanned, '\n', end - scanned)) {
      const std::size_t stop =
          static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data()) + 1;
      for (std::string_view line(buf.data() + begin, stop - begin); !line.empty();) {
        const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 1;
        line.remove_prefix(static_cast<std::size_t>(n));
      }
      begin = scanned = stop;
    }
    scanned = end;
    std::memmove(buf.data(), buf.data() + begin, end - begin);
    end -= begin;
    scanned -= begin;
    begin = 0;
    if (end == buf.size()) buf.resize(buf.size() * 2);
    const ssize_t n = ::read(STDIN_FILENO, buf.data() + end, buf.size() - end);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    end += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--echo") return echo_main();
  if (argc < 2) return fail("usage: resolver_driver PATH_TO_RESOLVER [ROUND_TRIPS [REQUESTS]]");
  const int trips = argc >= 3 ? std::atoi(argv[2]) : 20000;
  const int burst = argc >= 4 ? std::atoi(argv[3]) : 100000;
  if (trips <= 0 || burst <= 0) return fail("counts must be positive");
  ::signal(SIGPIPE, SIG_IGN);  // a child that dies makes writes fail, not the driver end

  // Every child starts now, while the driver is small: where a child is spawned in the driver's
  // address space (vfork-style, as glibc does), its peak memory starts from the driver's.
  const std::unique_ptr<child> program = child::start({argv[1]});
  const std::unique_ptr<child> echo = child::start({argv[0], "--echo"});
  const std::unique_ptr<child> idle = child::start({argv[1]});
  const std::unique_ptr<child> nothing = child::start({"true"});
  if (!program || !echo || !idle || !nothing) return fail("cannot start a child");

  std::string burst_bytes;
  for (int i = 0; i < burst; ++i) burst_bytes += request_line(i);
  const std::string big = big_request_line(1048000);
  const std::string hello = "{\"token\":\"" + op::fixture_token(kVault) + "\"}\n";

  struct figures {
    round_trips rt;
    double per_second = 0;
    long hwm_kib = -1;
    child::outcome end;
  };

  // One conversation: handshake (the program only), round trips, a burst, the 1 MiB line.
  auto converse = [&](child& c, bool is_resolver, figures* f) -> const char* {
    std::string_view reply;
    if (is_resolver) {
      if (!write_all(c.in(), hello) || !c.replies().next(&reply)) return "no handshake answer";
      if (reply != R"({"ready":true})") return "handshake refused";
    }
    const auto expect = is_resolver ? resolved_reply : echoed_reply;
    if (!time_round_trips(c, trips, expect, &f->rt)) return "round trips failed";
    const double secs = exchange(c, burst_bytes, static_cast<std::size_t>(burst),
                                 [&](std::size_t i, std::string_view r) {
                                   return r == expect(static_cast<std::int64_t>(i));
                                 });
    if (secs < 0) return "the requests written at once failed";
    f->per_second = burst / secs;
    const std::string_view big_start = is_resolver ? R"({"id":7,"errors":{)" : R"({"id":7,)";
    if (exchange(c, big, 1, [&](std::size_t, std::string_view r) {
          return r.starts_with(big_start) && (is_resolver || r.size() + 1 == big.size());
        }) < 0) {
      return "the 1 MiB line got no fitting reply";
    }
    f->hwm_kib = c.high_water_kib();
    f->end = c.finish();
    if (!f->end.ended_by_itself) return "the child did not end when its input closed";
    return nullptr;
  };

  figures resolver_figures;
  figures echo_figures;
  if (const char* err = converse(*program, true, &resolver_figures)) return fail(err);
  if (!WIFEXITED(resolver_figures.end.status) || WEXITSTATUS(resolver_figures.end.status) != 0) {
    return fail("the program did not exit with status 0");
  }
  if (const char* err = converse(*echo, false, &echo_figures)) return fail(err);

  // The program after its handshake alone, and a child that does nothing.
  std::string_view ready;
  if (!write_all(idle->in(), hello) || !idle->replies().next(&ready)) {
    return fail("no handshake answer");
  }
  const long idle_hwm_kib = idle->high_water_kib();
  const long idle_kib = idle->finish().max_rss_kib;
  const long nothing_kib = nothing->finish().max_rss_kib;

  auto kib = [](long v) { return v < 0 ? std::string("-") : std::to_string(v); };
  std::printf("resolver_driver: %s; %d round trips, %d requests at once, a %zu-byte line\n",
              argv[1], trips, burst, big.size());
  std::printf("%-46s %12s %12s\n", "", "resolver", "line echo");
  std::printf("%-46s %12.1f %12.1f\n", "(a, c) round trip, median (us)",
              resolver_figures.rt.median_us, echo_figures.rt.median_us);
  std::printf("%-46s %12.1f %12.1f\n", "(a, c) round trip, p99 (us)", resolver_figures.rt.p99_us,
              echo_figures.rt.p99_us);
  std::printf("%-46s %12.0f %12.0f\n", "(b) requests written at once (requests/s)",
              resolver_figures.per_second, echo_figures.per_second);
  std::printf("%-46s %12ld %12ld\n", "(d) peak RSS, 1 MiB line included (KiB)",
              resolver_figures.end.max_rss_kib, echo_figures.end.max_rss_kib);
  std::printf("%-46s %12s %12s\n", "(d) the same, own image only (KiB)",
              kib(resolver_figures.hwm_kib).c_str(), kib(echo_figures.hwm_kib).c_str());
  std::printf("%-46s %12ld\n", "(d) peak RSS, handshake alone (KiB)", idle_kib);
  std::printf("%-46s %12s\n", "(d) the same, own image only (KiB) ", kib(idle_hwm_kib).c_str());
  std::printf("%-46s %12ld\n", "(d) peak RSS of `true` (KiB)", nothing_kib);
  return 0;
}
