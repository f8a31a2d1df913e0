/*
 * Checks prepare_process() inside gtest death-test children, so its process-wide changes to
 * descriptors, signal masks and dispositions, resource limits and the terminate handler never
 * reach the test runner. Each child sets up a state, calls prepare_process(), inspects the result
 * with system calls and exits 0, or with a distinct code that names the first check that failed;
 * the parent compares only that status or the killing signal. Two helpers read shared state:
 * whether the process is dumpable, and whether a descriptor is the null device.
 */
#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>

namespace resolver {
namespace {

// Whether other processes of the same user are kept from reading this one's memory, where the
// system has such a switch.
bool dumpable() {
#if defined(__linux__)
  // PR_GET_DUMPABLE returns the flag, 0 once prepare_process() has cleared it; a failed query
  // returns -1, which also counts as dumpable and so fails the check.
  return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0;
#else
  // With no such switch the answer is false, so the check on it passes off Linux.
  return false;
#endif
}

// Compares the device number and the character-device type, not a path, since a standard
// descriptor has no name to compare; a descriptor that is still closed fails fstat and yields
// false.
bool is_null_device(int fd) {
  struct stat got, null_device;
  return ::fstat(fd, &got) == 0 && ::stat("/dev/null", &null_device) == 0 &&
         got.st_rdev == null_device.st_rdev && S_ISCHR(got.st_mode);
}

// Each check runs in a child of its own, since prepare_process() changes the whole process; the
// child's exit status names the first check that failed.
class prepare_process_test : public testing::Test {
 protected:
  // The threadsafe style runs each child by re-executing the test binary rather than forking a
  // parent that may have threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(prepare_process_test, opens_the_null_device_on_closed_standard_descriptors) {
  EXPECT_EXIT(
      {
        ::close(0);
        ::close(1);
        ::close(2);
        prepare_process();
        for (int fd = 0; fd <= 2; ++fd) {
          // Exit 10, 11 or 12 names the descriptor left without the null device; all three were
          // closed first, so each must be reopened.
          if (!is_null_device(fd)) ::_exit(10 + fd);
        }
        ::_exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(prepare_process_test, makes_termination_interrupt_and_hang_up_end_the_process) {
  // All four signals start blocked, and SIGTERM, SIGPIPE and SIGHUP start ignored while SIGINT
  // keeps its default: afterwards only SIGHUP may still be ignored, and exits 40 to 43 name the
  // disposition that is wrong.
  EXPECT_EXIT(
      {
        sigset_t all;
        sigemptyset(&all);
        for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&all, sig);
        ::sigprocmask(SIG_BLOCK, &all, nullptr);
        ::signal(SIGTERM, SIG_IGN);
        ::signal(SIGPIPE, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);  // an ignored interrupt or hang-up stays ignored
        prepare_process();
        sigset_t now;
        ::sigprocmask(SIG_BLOCK, nullptr, &now);
        for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) {
          // A signal left blocked exits with its own number.
          if (sigismember(&now, sig)) ::_exit(sig);
        }
        struct sigaction action;
        ::sigaction(SIGTERM, nullptr, &action);
        if (action.sa_handler != SIG_DFL) ::_exit(40);
        ::sigaction(SIGPIPE, nullptr, &action);
        if (action.sa_handler != SIG_DFL) ::_exit(41);
        ::sigaction(SIGINT, nullptr, &action);
        if (action.sa_handler != SIG_DFL) ::_exit(42);
        ::sigaction(SIGHUP, nullptr, &action);
        if (action.sa_handler != SIG_IGN) ::_exit(43);
        ::_exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(prepare_process_test, a_write_past_the_file_size_limit_fails_and_the_process_goes_on) {
  // Limits of 10 bytes let the first 20-byte write put in exactly 10 and make the second fail with
  // EFBIG; with SIGXFSZ not ignored, that write would kill the child instead.
  EXPECT_EXIT(
      {
        prepare_process();
        rlimit small;
        small.rlim_cur = small.rlim_max = 10;
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(1);
        std::FILE* file = std::tmpfile();
        if (file == nullptr) ::_exit(2);
        const std::string bytes(20, 'x');
        if (::write(::fileno(file), bytes.data(), bytes.size()) != 10) ::_exit(3);
        if (::write(::fileno(file), bytes.data(), bytes.size()) != -1 || errno != EFBIG) {
          ::_exit(4);
        }
        ::_exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(prepare_process_test, forbids_core_files_and_on_linux_reading_its_memory) {
  // Both the soft and the hard core limit must be 0, so that no later call could raise them again
  // without privilege.
  EXPECT_EXIT(
      {
        prepare_process();
        rlimit core;
        if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) {
          ::_exit(1);
        }
        if (dumpable()) ::_exit(2);
        ::_exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(prepare_process_test, an_escaping_exception_ends_the_process_silently) {
  // The "^$" pattern demands an empty standard error: the installed handler calls abort() and
  // prints nothing.
  EXPECT_EXIT(
      {
        prepare_process();
        std::terminate();
      },
      testing::KilledBySignal(SIGABRT), "^$");
}

}  // namespace
}  // namespace resolver
