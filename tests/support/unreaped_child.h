#pragma once

#include <sys/wait.h>

// Whether any child of this process has ended without being reaped.
inline bool HasUnreapedChild() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}
