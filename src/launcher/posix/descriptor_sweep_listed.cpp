// Systems with no call that closes a range: the child closes, one by one,
// the descriptors that its own table lists.
#include "descriptor_sweep.h"
#include "own_descriptors.h"

DescriptorSweep PlanDescriptorSweep() { return {HighestPossibleDescriptor()}; }

void SweepDescriptors(const DescriptorSweep& sweep) {
  if (!CloseListedDescriptors(sweep)) {
    CloseEveryNumberUpTo(sweep.last);
  }
}
