// Systems with no call that closes a range: the child closes, one by one,
// the descriptors that were open just before the start.
#include "descriptor_sweep.h"
#include "open_descriptors.h"

int PlanDescriptorSweep(DescriptorSweep& sweep) { return ListedSweep(sweep); }

void SweepDescriptors(const DescriptorSweep& sweep) { CloseListed(sweep); }
