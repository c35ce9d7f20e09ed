// Linux 5.9 and later: one call closes every descriptor above those kept.
// Where the kernel or a sandbox refuses it, the child lists its own table.
#include "child_calls.h"
#include "descriptor_sweep.h"
#include "own_descriptors.h"

DescriptorSweep PlanDescriptorSweep() { return {HighestPossibleDescriptor()}; }

void SweepDescriptors(const DescriptorSweep& sweep) {
  if (ChildCloseFrom(kLastKept + 1) != 0 && !CloseListedDescriptors(sweep)) {
    CloseEveryNumberUpTo(sweep.last);
  }
}
