#pragma once

#include <sys/types.h>

// The two handles Windows gives for a started process, as descriptors kept
// above the standard streams: a handle is never null, and closing a stray
// one can never close a standard stream. They hold the child's process
// descriptor where the kernel makes one with the child, and otherwise stand
// for its pid.
struct ChildHandles {
  int process;
  int thread;
};

// Before a start: makes both handles and all that they need, so that
// nothing can fail once the child exists. Returns 0 or the errno value of
// the failure. A start that fails after this closes both handles.
int ReserveChildHandles(ChildHandles& handles);

// Once the child exists, the handles stand for it: by its process
// descriptor, which fills them, or by its pid.
void AdoptChild(const ChildHandles& handles, pid_t pid, bool held_by_fd);

// Waits for the child behind either handle to end, and reaps it; once it is
// reaped, by this or any other wait, a wait on either handle returns at
// once. Returns 0 or an errno value: EBADF for a descriptor that is no
// handle of a child.
int WaitForChild(int handle);

// Releases one handle: 0 or an errno value.
int CloseChildHandle(int handle);
