// Linux: the kernel's calls by their numbers, made by the child's own
// instructions (kernel_call.h), which no preloaded library can wrap.
#include <fcntl.h>
#include <linux/kcmp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "child_calls.h"
#include "kernel_call.h"

// The kernel's record of a disposition for rt_sigaction puts the handler
// first on every architecture but MIPS, Alpha and SPARC, whose rt_sigaction
// takes another record or another argument.
#if defined(__mips__) || defined(__alpha__) || defined(__sparc__)
#error "this architecture's rt_sigaction record is not the one read here"
#endif

namespace {

// The kernel's signal set as rt_sigaction and rt_sigprocmask take it: 64
// signals, 8 bytes.
using KernelSignalSet = std::uint64_t;

// Room for any architecture's record (handler, flags, a restorer on some,
// the mask): the kernel writes its own, of at most this size.
struct KernelDisposition {
  void (*handler)(int);
  // cppcheck-suppress unusedStructMember ; the kernel writes there
  unsigned long words[7];

  // All zeros: the default handler, no flags, an empty mask, whatever the
  // architecture's layout. Word by word: zeroing the whole record is left
  // to memset by some compilers, and memset is the C library's.
  SALAM_CHILD_CODE void Clear() {
    handler = nullptr;
    for (volatile unsigned long& word : words) {
      // cppcheck-suppress useStlAlgorithm ; std::fill may come to memset too
      word = 0;
    }
  }
};

// 0, or the errno value of a call that answers 0 or its negation.
SALAM_CHILD_CODE int Error(long result) { return static_cast<int>(-result); }

}  // namespace

int ChildExecve(const char* file, char* const argv[], char* const envp[]) {
  // An exec that returns ran nothing, whatever a sandbox answered.
  const long result = KernelCall(SYS_execve, file, argv, envp);
  return result < 0 ? Error(result) : EPERM;
}

int ChildClose(int fd) { return Error(KernelCall(SYS_close, fd)); }

int ChildMoveDescriptor(int from, int to) {
  // A sandbox may answer with no error and move nothing.
  const long moved = KernelCall(SYS_dup3, from, to, O_CLOEXEC);
  return moved < 0 ? Error(moved) : moved == to ? 0 : EBADF;
}

int ChildSignalCaught(int signal) {
  KernelDisposition current;
  current.Clear();
  if (const long result =
          KernelCall(SYS_rt_sigaction, signal, nullptr, &current, sizeof(KernelSignalSet));
      result != 0) {
    return static_cast<int>(result);
  }
  return current.handler != SIG_DFL && current.handler != SIG_IGN ? 1 : 0;
}

int ChildSignalToDefault(int signal) {
  KernelDisposition defaults;
  defaults.Clear();
  return Error(KernelCall(SYS_rt_sigaction, signal, &defaults, nullptr, sizeof(KernelSignalSet)));
}

int ChildUnblockEverySignal() {
  const KernelSignalSet none = 0;
  return Error(KernelCall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none));
}

void ChildWrite(int fd, const void* data, std::size_t size) {
  KernelCall(SYS_write, fd, data, size);
}

void ChildExit(int status) {
  KernelCall(SYS_exit_group, status);
  // The child is the only thread of its process: its own end is the
  // process's.
  KernelCall(SYS_exit, status);
  // A core dump would write out the caller's memory, which the child
  // shares; its limit is the child's own.
  std::uint64_t no_core[2];  // element by element, as KernelDisposition::Clear says why
  no_core[0] = 0;
  no_core[1] = 0;
  KernelCall(SYS_prlimit64, 0, RLIMIT_CORE, no_core, nullptr);
  __builtin_trap();
}

int ChildCloseFrom(int first) {
#if SALAM_HAVE_CLOSE_RANGE
  return Error(KernelCall(SYS_close_range, first, ~0U, 0U));
#else
  static_cast<void>(first);
  return ENOSYS;
#endif
}

bool ChildSharesCallersMemory() {
  return KernelCall(SYS_kcmp, KernelCall(SYS_getpid), KernelCall(SYS_getppid), KCMP_VM) == 0;
}

int ChildOpenDirectory(int at, const char* path) {
  return static_cast<int>(KernelCall(SYS_openat, at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

long ChildReadDirectory(int fd, void* buffer, std::size_t size) {
  return KernelCall(SYS_getdents64, fd, buffer, size);
}
