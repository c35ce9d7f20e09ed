#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "child_handles.h"

// Starts program, found on PATH as execvp finds it (no shell, and a file
// that is no program is refused, not handed to a shell), with words as its
// argument vector and the caller's environment and directory, with handles
// that stand for it.
//
// The child starts clean, whatever the caller's state: it gets the standard
// streams and no other descriptor, whether or not one was opened
// close-on-exec and whatever the limits; an empty signal mask; and every
// signal at its default, but those the caller ignores, which stay ignored
// (as nohup relies on), and SIGPIPE, SIGXFSZ and SIGCHLD, which go back to
// their default all the same, since ordinary programs expect to die when
// their reader goes away and to learn how their own children ended.
//
// Returns 0 with the child's pid and handles once the program runs, or the
// errno value of the failure; a failed start, the program's exec included,
// ran nothing and leaves no child and no descriptor behind. The start is no
// cancellation point, and gives the caller back its signal mask.
int StartChild(const std::string& program, const std::vector<std::string>& words,
               ChildHandles& handles, pid_t& pid);
