// Systems with no call that closes a range: the child closes, one by one,
// every descriptor up to the highest that was open just before the start.
#include "descriptor_sweep.h"
#include "open_descriptors.h"

DescriptorSweep PlanDescriptorSweep() { return {HighestOpenDescriptor()}; }

void SweepDescriptors(const DescriptorSweep& sweep) { CloseDescriptorsUpTo(sweep.last); }
