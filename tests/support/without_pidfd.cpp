// without_pidfd PROGRAM [ARGS...]: runs PROGRAM where the kernel seems to
// have no process descriptors, as before Linux 5.3 or in a sandbox that
// refuses them: a seccomp filter makes pidfd_open, and clone3 with it, fail
// with ENOSYS in PROGRAM and everything it starts.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  // Only this machine's own system call numbers reach here in the tests, so
  // the filter looks at the number alone.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("without_pidfd: seccomp");
    return 2;
  }
  if (syscall(SYS_pidfd_open, getpid(), 0) != -1 || errno != ENOSYS) {
    std::fprintf(stderr, "without_pidfd: pidfd_open still works\n");
    return 2;
  }
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "without_pidfd: %s: %s\n", argv[1], std::strerror(errno));
  return 2;
}
