// Linux 5.9 and later: one call closes every descriptor above those kept.
// Where the kernel or a sandbox refuses it, the child goes by its own table.
#include "child_calls.h"
#include "descriptor_sweep.h"
#include "own_descriptors.h"

int SweepDescriptors(const DescriptorSweep& sweep) {
  return ChildCloseFrom(kLastKept + 1) == 0 ? 0 : CloseOwnDescriptors(sweep);
}
