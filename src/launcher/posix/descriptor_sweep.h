#pragma once

#include <unistd.h>

#include "child_plan.h"

// Closing, in a new child, every descriptor it must not inherit. One file a
// means, CMake choosing: Linux's close_range, the BSDs' closefrom, or else
// closing one by one those that the child's own table lists as open. Each
// costs what is open, not what the descriptor limit allows; where the
// system refuses all of them (a sandbox's filter, no /proc), the child
// closes every number up to the hard limit.

// What the sweep spares: the standard streams, and the one just above them,
// on which the child sends a failed exec's error back (exec_report.h).
inline constexpr int kLastKept = STDERR_FILENO + 1;

// In the caller, before the start: what the child's sweep needs to know.
DescriptorSweep PlanDescriptorSweep();

// In the child: closes every descriptor above kLastKept. Decided there, by
// what the child's own table holds and what the kernel answers the child:
// another thread may open descriptors, and a filter may come, at any time
// before.
SALAM_CHILD_CODE void SweepDescriptors(const DescriptorSweep& sweep);
