#pragma once

#include <sys/syscall.h>

#include <vector>

// Every system call that makes a process, for a filter that refuses them:
// 64-bit ARM, among others, has no fork or vfork of its own, only clone.
inline std::vector<long> ProcessMakingCalls() {
  std::vector<long> calls{SYS_clone};
#ifdef SYS_clone3
  calls.push_back(SYS_clone3);
#endif
#ifdef SYS_fork
  calls.push_back(SYS_fork);
#endif
#ifdef SYS_vfork
  calls.push_back(SYS_vfork);
#endif
  return calls;
}
