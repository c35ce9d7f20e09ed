#pragma once

#include <cstddef>

#include "child_plan.h"

// The calls a new child makes before its exec, while it runs in the caller's
// memory, which it shares. One file an implementation, CMake choosing: child_calls_kernel.cpp, the
// kernel's calls by number made by the child's own instructions
// (kernel_call.h), or child_calls_libc.cpp, the C library's own
// async-signal-safe calls. A library preloaded into the caller (an exec
// logger, a tool that fakes a root directory) or an auditor may wrap the C
// library's functions, syscall() and errno's among them; a wrapper that ran
// in the child would run in the caller's memory, where setting a variable
// changes the caller's environment and allocating can corrupt its heap or
// wait forever on a lock that another thread held when the child was made.
// By its own instructions, the child calls no function of the C library's.
//
// So each reports its failure in its result, never through errno: an errno
// value where the call gives nothing else, else its negation. A sandbox may
// refuse any of them; the child then fails the start rather than go on in a
// state that is not clean.

// Returns only where the program could not be run: the errno value.
SALAM_CHILD_CODE int ChildExecve(const char* file, char* const argv[], char* const envp[]);

// 0 or the errno value.
SALAM_CHILD_CODE int ChildClose(int fd);

// Puts a copy of from at to, close-on-exec; to must differ from from. 0 or
// the errno value.
SALAM_CHILD_CODE int ChildMoveDescriptor(int from, int to);

// 1 where signal has a handler of the caller's, 0 where it is at its
// default or ignored, else the negated errno value (-EINVAL: a signal that
// the C library keeps for itself).
SALAM_CHILD_CODE int ChildSignalCaught(int signal);

// 0 or the errno value.
SALAM_CHILD_CODE int ChildSignalToDefault(int signal);

// 0 or the errno value.
SALAM_CHILD_CODE int ChildUnblockEverySignal();

SALAM_CHILD_CODE void ChildWrite(int fd, const void* data, std::size_t size);

// Ends the child with status; where a sandbox refuses that, ends it all the
// same, by a fault that no filter can refuse, with no core dump where the
// child may still set its own limit.
[[noreturn]] SALAM_CHILD_CODE void ChildExit(int status);

// Closes every descriptor from first up, where the system has one call for
// it (Linux 5.9): 0 or the errno value.
SALAM_CHILD_CODE int ChildCloseFrom(int first);

// Whether the kernel says that the child runs in its caller's memory, as a
// vfork child or clone's with CLONE_VM does (kcmp): false where it says
// not, as under an emulator that copies the memory, and where it cannot
// say (no kcmp, or refused).
SALAM_CHILD_CODE bool ChildSharesCallersMemory();

// Opens a directory to list, close-on-exec, path taken from the directory at
// (AT_FDCWD: the current one): the descriptor, or the negated errno value.
SALAM_CHILD_CODE int ChildOpenDirectory(int at, const char* path);

// Reads the next entries of the directory into buffer, in the layout of
// Linux's getdents64 (a 64-bit inode and offset, a 16-bit record length, a
// type byte, then the name and its null): the bytes read, 0 at the end, or
// the negated errno value, -ENOSYS where the system has no such call.
SALAM_CHILD_CODE long ChildReadDirectory(int fd, void* buffer, std::size_t size);
