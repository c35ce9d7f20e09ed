#pragma once

// Makes system calls fail as a sandbox or an older kernel makes them fail: a
// seccomp filter, which no later filter can lift, for the rest of the
// process (or thread) and everything it starts.

#include <linux/seccomp.h>

#include <cstddef>
#include <string>
#include <vector>

// Where the low 32 bits of the first argument lie in the 64-bit field that
// the kernel hands a filter: its second half on a big-endian machine.
inline constexpr unsigned int kFirstArgumentLow =
    offsetof(seccomp_data, args[0]) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);

// A system call refused with an errno value: always, or only when its first
// argument has a flag set or equals a value. A sandbox may answer with
// another action instead, as one that kills the process
// (SECCOMP_RET_KILL_PROCESS) or sends it SIGSYS (SECCOMP_RET_TRAP); error
// is then not used.
struct Refusal {
  enum class When { kAlways, kFirstHasFlag, kFirstEquals };
  long call;
  int error;
  When when = When::kAlways;
  unsigned int value = 0;
  unsigned int action = SECCOMP_RET_ERRNO;
};

// Whom the filter binds from now on: every thread of the process (as a
// sandbox that the whole program enters), or the calling thread alone, as
// a filter installed with no thread synchronisation binds it.
enum class FilterScope { kProcess, kCallingThread };

// Installs the filter: "" once it binds, else why it could not (qemu's user
// mode takes none, for one).
std::string InstallRefusals(const std::vector<Refusal>& refusals,
                            FilterScope scope = FilterScope::kCallingThread);
