#pragma once

// What a preloaded wrapper leaves of each of its runs in a child before its
// exec, however the child got its memory. The caller itself may make the
// wrapped call (a close, say): that is no fault, so a run counts only in
// another process than the one that loaded the wrapper. In the caller's
// memory: the count, which a child that borrows that memory raises too.
// Outside any memory: a byte appended to the file that SALAM_WRAPPER_RUNS
// names, which also shows a run in a child whose memory is a copy (under
// qemu's user mode or valgrind), where the count does not.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

extern "C" {
// How often the wrapper ran in a child, where its caller can see it.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): read by dlsym
inline int salam_exec_wrapper_runs = 0;
}

// The process that loaded the wrapper: the caller.
inline const pid_t kWrapperCaller = getpid();

inline void NoteWrapperRun() {
  // The note's own open, write and close may be wrapped calls too.
  static bool noting = false;
  if (noting || getpid() == kWrapperCaller) {
    return;
  }
  noting = true;
  ++salam_exec_wrapper_runs;
  if (const char* path = std::getenv("SALAM_WRAPPER_RUNS"); path != nullptr) {
    if (const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600); fd >= 0) {
      [[maybe_unused]] const ssize_t written = write(fd, "x", 1);
      close(fd);
    }
  }
  noting = false;
}
