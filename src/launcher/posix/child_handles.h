#pragma once

#include <sys/types.h>

// The two handles Windows gives for a started process, as descriptors kept
// above the standard streams: a handle is never null, and closing a stray
// one can never close a standard stream.
struct ChildHandles {
  int process;
  int thread;
};

// Makes both handles for the child pid: the kernel's process descriptors
// where it has them, and where it has none (an older kernel, or a sandbox
// that refuses the call), descriptors of our own that stand for the pid.
// Returns 0 or the errno value of the failure; the child is left as it is.
int OpenChildHandles(pid_t pid, ChildHandles& handles);

// Waits for the child behind either handle to end, and reaps it; once it is
// reaped, a wait on either handle returns at once. Returns 0 or an errno
// value, EBADF or EINVAL for a descriptor that is no handle.
int WaitForChild(int handle);

// Releases one handle: 0 or an errno value.
int CloseChildHandle(int handle);
