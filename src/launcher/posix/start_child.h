#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts program, found on PATH as execvp finds it (no shell, and a file
// that is no program is refused, not handed to a shell), with words as its
// argument vector and the caller's environment and directory. Handle
// inheritance is off: the child gets the standard streams and no other
// descriptor, whether or not it was opened close-on-exec. Ordinary programs
// expect to die when their reader goes away, so SIGPIPE and SIGXFSZ are at
// their default in the child even when the caller ignores them; its signal
// mask and every other disposition are the caller's.
//
// Returns 0 with the child's pid, or the errno value of the failure; a
// failed start, the program's exec included, leaves no child behind.
//
// One file a means, CMake choosing: posix_spawn where it can close the
// descriptors itself, fork and exec everywhere else.
int StartChild(const std::string& program, const std::vector<std::string>& words, pid_t& pid);
