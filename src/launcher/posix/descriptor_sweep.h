#pragma once

// Closing, in a new child, every descriptor above the standard streams, by
// what the system gives for it. One file a means, CMake choosing: Linux's
// close_range, the BSDs' closefrom, or else a sweep up to the highest
// descriptor that the system lists as open. Either way it costs what is
// open, not what the descriptor limit allows.

// Set for a sweep that one call of the system's does whole.
inline constexpr int kSystemClosesAll = -1;

// What the child's sweep needs, found in the caller before the start, while
// it may still allocate and read directories.
struct DescriptorSweep {
  int last;  // the highest descriptor the child closes one by one, or kSystemClosesAll
};

DescriptorSweep PlanDescriptorSweep();

// In the child, async-signal-safe: closes every descriptor above 2.
void SweepDescriptors(const DescriptorSweep& sweep);
