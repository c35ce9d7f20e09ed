#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "calling_thread.h"

// A body's verdict: empty when everything held, else what did not; a verdict
// that starts with kSkipped means the machine could not set the case up.
inline constexpr std::string_view kSkipped = "skipped: ";

// Runs body in a new child of the test, so that the process-wide state it
// sets up (signal dispositions, limits, mounts, threads, children) ends with
// that process and never reaches the next test. Fork it from a test with no
// thread of its own: only then is the copy safe to run C++ in.
//
// Returns the body's verdict; a body that dies gives one naming the signal.
// Whatever the body left running ends with it: a copy that one of its threads
// forked holds the verdict's pipe too, and one stuck for good (as copies of
// threaded programs were seen stuck inside qemu's user mode) would otherwise
// keep the pipe from ever reaching its end.
inline std::string InFreshProcess(const std::function<std::string()>& body) {
  int verdict[2];
  if (pipe2(verdict, O_CLOEXEC) != 0) {
    return "pipe: " + std::string(strerror(errno));
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(verdict[0]);
    // Should the test be stopped (a hang ends at CTest's time limit), the
    // process and whatever it started go with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setpgid(0, 0);
    std::string text;
    try {
      text = body();
    } catch (const std::exception& error) {
      text = std::string("exception: ") + error.what();
    }
    for (std::size_t at = 0; at < text.size();) {
      // A caller's handler without SA_RESTART may interrupt the write.
      const ssize_t written =
          RetryOnInterrupt([&] { return write(verdict[1], text.data() + at, text.size() - at); });
      if (written <= 0) {
        break;
      }
      at += static_cast<std::size_t>(written);
    }
    _exit(text.empty() ? 0 : 1);
  }
  close(verdict[1]);
  if (pid < 0) {
    close(verdict[0]);
    return "fork: " + std::string(strerror(errno));
  }
  std::string text;
  char buffer[512];
  pollfd verdict_ready{verdict[0], POLLIN, 0};
  for (;;) {
    if (RetryOnInterrupt([&] { return poll(&verdict_ready, 1, 100); }) == 0) {
      // Still a zombie, so its number still names its group.
      siginfo_t ended{};
      if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          ended.si_pid == pid) {
        kill(-pid, SIGKILL);
      }
      continue;
    }
    const ssize_t got = RetryOnInterrupt([&] { return read(verdict[0], buffer, sizeof(buffer)); });
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(verdict[0]);
  int status = 0;
  RetryOnInterrupt([&] { return waitpid(pid, &status, 0); });
  if (WIFSIGNALED(status)) {
    text += "\nthe fresh process died of signal " + std::to_string(WTERMSIG(status));
  } else if (text.empty() && WEXITSTATUS(status) != 0) {
    text = "the fresh process ended with status " + std::to_string(WEXITSTATUS(status));
  }
  return text;
}

// Runs body in a fresh process and reports its verdict as the test's outcome.
#define EXPECT_HOLDS_IN_FRESH_PROCESS(...)                    \
  do {                                                        \
    const std::string verdict_ = InFreshProcess(__VA_ARGS__); \
    if (verdict_.rfind(kSkipped, 0) == 0) {                   \
      GTEST_SKIP() << verdict_.substr(kSkipped.size());       \
    }                                                         \
    EXPECT_TRUE(verdict_.empty()) << verdict_;                \
  } while (false)
