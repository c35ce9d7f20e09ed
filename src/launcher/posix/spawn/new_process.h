#pragma once

#include <sys/types.h>

#include "child_handles.h"
#include "child_plan.h"

// How a child comes into being, and how its end is awaited. One file a
// implementation, CMake choosing: on Linux, clone making the child's process
// descriptor with the child; everywhere else, vfork, the child then known
// by its pid.

// Runs BecomeProgram(plan) in a new process that borrows the caller's memory
// until it execs or ends, with every signal blocked until the child has
// set the caller's handlers aside, and returns once it has done either (at
// once, where the system copies the memory instead): the child's pid, or -1
// with errno set and nothing started. pidfd is the process descriptor that
// came with the child, for the caller to close, or -1.
pid_t NewProcess(ChildPlan& plan, int& pidfd);

// Copies the process descriptor pidfd onto both handles: whether it could.
// They are open already, so only a sandbox, or a soft limit lowered below
// them meanwhile, refuses it; the child is then held by its pid, which
// either handle stands for.
bool FillWithProcessDescriptor(int pidfd, const ChildHandles& handles);

// Waits for the process behind the process descriptor fd to end, and reaps
// it: 0, or an errno value: EINVAL where the kernel takes no waits on
// process descriptors, and whatever a sandbox answers in their stead.
int WaitForProcessFd(int fd);
