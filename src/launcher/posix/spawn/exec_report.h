#pragma once

#include "child_plan.h"

// How a failed exec's error reaches the caller. Where the child shares the
// caller's memory (vfork, clone with CLONE_VM), it leaves the error in its
// plan, and the caller reads nothing else: a copy of the caller that
// another thread forks, holding every descriptor the caller has, cannot
// hold such a start up. Where the system shares no memory and copies it
// instead (qemu's user mode and valgrind carry vfork out as a fork), what
// the child writes stays in its own copy: its first step, marking the plan,
// then never reaches the caller, who learns the error from a close-on-exec
// pipe instead, read until the exec or the child's end closes it. On that
// path a copy of the caller that another thread forks meanwhile holds the
// pipe open, and so the start, until that copy execs or ends.

struct ExecReport {
  int read_end;
  int write_end;
};

// Before the start: makes the report's pipe. 0 or the errno value.
int OpenExecReport(ExecReport& report, ChildPlan& plan);

// In the child (child/become_program.cpp), first of all: it marks the plan
// and moves the report's end just above the standard streams, which the
// sweep spares; once no file could be run, or the child could not make
// itself clean, it sends its error both ways.

// In the caller, once the child exists: the error of its exec, 0 once the
// program runs. Returns at once where the memory was shared (the child has
// exec'd or ended by then): a child that ended without coming as far as
// its exec or sending an error was killed on the way (a sandbox that kills
// a call it refuses), which is ECANCELED. Else reads the pipe until it
// closes.
int ExecError(const ChildPlan& plan, ExecReport& report);

// Closes what is left of the report, on every path.
void CloseExecReport(ExecReport& report);
