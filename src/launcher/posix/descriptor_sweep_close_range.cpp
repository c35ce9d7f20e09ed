// Linux 5.9 and later: one call closes every descriptor above those kept.
// Where the kernel or a sandbox refuses it, the child lists its own table.
#include <sys/syscall.h>
#include <unistd.h>

#include "descriptor_sweep.h"
#include "own_descriptors.h"

DescriptorSweep PlanDescriptorSweep() { return {HighestPossibleDescriptor()}; }

void SweepDescriptors(const DescriptorSweep& sweep) {
  if (syscall(SYS_close_range, kLastKept + 1, ~0U, 0U) != 0 && !CloseListedDescriptors(sweep)) {
    CloseEveryNumberUpTo(sweep.last);
  }
}
