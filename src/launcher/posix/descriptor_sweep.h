#pragma once

#include <vector>

// Closing, in a new child, every descriptor above the standard streams, by
// what the system gives for it. One file a means, CMake choosing: Linux's
// close_range, the BSDs' closefrom, or else closing one by one those that
// the system lists as open. Either way it costs what is open, not what the
// descriptor limit allows.

// What the child's sweep needs, found in the caller before the start, while
// it may still allocate and read directories.
struct DescriptorSweep {
  bool by_system;         // one call of the system's closes them all
  std::vector<int> open;  // else those that were open just before the start,
  int last;               // and where the system lists none, every number up to this
};

DescriptorSweep PlanDescriptorSweep();

// In the child, async-signal-safe: closes every descriptor above 2.
void SweepDescriptors(const DescriptorSweep& sweep);
