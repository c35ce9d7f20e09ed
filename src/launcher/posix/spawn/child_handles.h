#pragma once

#include <sys/types.h>

// The two handles Windows gives for a started process, as descriptors kept
// above the standard streams: a handle is never null, and closing a stray
// one can never close a standard stream. They hold the child's process
// descriptor where the kernel makes one with the child, and otherwise stand
// for its pid. A handle is its descriptor table's: a thread with a table of
// its own (unshare(CLONE_FILES)) gets handles of the same numbers as the
// process's, and each stands for its own child.
struct ChildHandles {
  int process;
  int thread;  // the higher of the two, never just above the standard streams
  // The reserving pipe's inode, under which their record is kept until the
  // child is adopted.
  dev_t pipe_device;
  ino_t pipe_inode;
};

// Before a start: makes both handles and all that they need, so that
// nothing can fail once the child exists. Returns 0 or the errno value of
// the failure. A start that fails after this closes both handles. Until
// the child is adopted, the thread handle's descriptor may hold another
// file of the start's (the caller's /proc), the process handle's not.
int ReserveChildHandles(ChildHandles& handles);

// Once the child exists, the handles stand for it: by its process
// descriptor pidfd, which then fills both, or by its pid where there is
// none (-1) or it cannot be taken. The caller still closes pidfd.
void AdoptChild(const ChildHandles& handles, pid_t pid, int pidfd);

// Waits for the child behind either handle to end, and reaps it; once it is
// reaped, by this or any other wait, a wait on either handle returns at
// once, and so does one in a copy of the caller that fork() made, whose
// child it is not. Returns 0 or an errno value: EBADF for a descriptor that
// is no handle of a child.
int WaitForChild(int handle);

// Releases one handle: 0 or an errno value.
int CloseChildHandle(int handle);
