#pragma once

#include <unistd.h>

#include "child_plan.h"

// Closing, in a new child, every descriptor it must not inherit. One file an
// implementation, CMake choosing: Linux's close_range, or else the child's own table
// (own_descriptors.h), which serves close_range too where the kernel or a
// sandbox refuses it. close_range and the table's listing cost what is
// open; closing by number, where no listing can be read, costs what the
// hard limit allows.

// What the sweep spares: the standard streams, and the one just above them,
// on which the child sends a failed exec's error back (exec_report.h).
inline constexpr int kLastKept = STDERR_FILENO + 1;

// Closes every descriptor above kLastKept. Decided in the child, by what its
// own table holds and what the kernel answers it: another thread may open
// descriptors, and a filter may come, at any time before. 0, or the errno
// value of a refused step: a descriptor of the caller's may then still be
// open, and the child must not run the program.
SALAM_CHILD_CODE int SweepDescriptors(const DescriptorSweep& sweep);
