#pragma once

#include <unistd.h>

#include <vector>

// Closing, in a new child, every descriptor it must not inherit, by what the
// system gives for it. One file a means, CMake choosing: Linux's
// close_range, the BSDs' closefrom, or else closing one by one those that
// the system lists as open. Either way it costs what is open, not what the
// descriptor limit allows.

// What the sweep spares: the standard streams, and the one just above them,
// on which the child sends a failed exec's error back (exec_report.h).
inline constexpr int kLastKept = STDERR_FILENO + 1;

// What the child's sweep needs, found in the caller before the start, while
// it may still allocate and read directories.
struct DescriptorSweep {
  bool by_system;         // one call of the system's closes them all
  std::vector<int> open;  // else those that were open just before the start,
  int last;               // and where the system lists none, every number up to this
};

// Fills sweep; 0, or the errno value of why no sweep can be planned that
// would close every descriptor, and so no child may start.
int PlanDescriptorSweep(DescriptorSweep& sweep);

// In the child, async-signal-safe: closes every descriptor above kLastKept.
void SweepDescriptors(const DescriptorSweep& sweep);
