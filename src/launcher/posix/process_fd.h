#pragma once

#include <sys/types.h>

// A descriptor that stands for a process, where the kernel has one (Linux's
// pidfd). One file a means, CMake choosing.

// A new close-on-exec descriptor for the child pid, or -1 with errno set:
// ENOSYS where the system or its kernel has none, EPERM where a sandbox
// refuses it.
int OpenProcessFd(pid_t pid);

// Waits for the process behind fd to end and reaps it. Returns 0, ECHILD
// when it was reaped already, or another errno value.
int WaitForProcessFd(int fd);
