// Everywhere else: the C library's async-signal-safe calls, which a
// preloaded library may wrap (docs/stand-in.md says what that costs).
#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "child_calls.h"

int ChildExecve(const char* file, char* const argv[], char* const envp[]) {
  // An exec that returns ran nothing, whatever a sandbox answered.
  return execve(file, argv, envp) == -1 ? errno : EPERM;
}

int ChildClose(int fd) { return close(fd) == 0 ? 0 : errno; }

int ChildMoveDescriptor(int from, int to) {
  // The copy must be close-on-exec, which dup2 drops: one call where the
  // system has dup3, as each call is another stretch of code that an
  // emulator copying the child's memory translates anew in every child. A
  // sandbox may answer with no error and move nothing.
#if SALAM_HAVE_DUP3
  const int moved = dup3(from, to, O_CLOEXEC);
  if (moved < 0) {
    return errno;
  }
#else
  const int moved = dup2(from, to);
  if (moved < 0 || fcntl(to, F_SETFD, FD_CLOEXEC) != 0) {
    return errno;
  }
#endif
  return moved == to ? 0 : EBADF;
}

int ChildSignalCaught(int signal) {
  struct sigaction current;  // filled by the call, read only where it succeeded
  if (sigaction(signal, nullptr, &current) != 0) {
    return -errno;
  }
  return current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL ? 1 : 0;
}

int ChildSignalToDefault(int signal) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  return sigaction(signal, &defaults, nullptr) == 0 ? 0 : errno;
}

int ChildUnblockEverySignal() {
  sigset_t none;
  sigemptyset(&none);
  return sigprocmask(SIG_SETMASK, &none, nullptr) == 0 ? 0 : errno;
}

void ChildWrite(int fd, const void* data, std::size_t size) {
  [[maybe_unused]] const ssize_t written = write(fd, data, size);
}

// _exit ends the child by a fault of its own where every exit is refused.
void ChildExit(int status) { _exit(status); }

int ChildCloseFrom(int first) {
#if SALAM_HAVE_CLOSE_RANGE
  return syscall(SYS_close_range, first, ~0U, 0U) == 0 ? 0 : errno;
#else
  static_cast<void>(first);
  return ENOSYS;
#endif
}

bool ChildSharesCallersMemory() {
#ifdef SYS_kcmp
  return syscall(SYS_kcmp, getpid(), getppid(), KCMP_VM) == 0;
#else
  return false;
#endif
}

int ChildOpenDirectory(int at, const char* path) {
  const int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : -errno;
}

long ChildReadDirectory(int fd, void* buffer, std::size_t size) {
#if SALAM_HAVE_GETDENTS64
  const ssize_t got = getdents64(fd, buffer, size);
  return got >= 0 ? static_cast<long>(got) : -errno;
#else
  // No call lists a directory without allocating: the caller sweeps by number.
  static_cast<void>(fd);
  static_cast<void>(buffer);
  static_cast<void>(size);
  return -ENOSYS;
#endif
}
