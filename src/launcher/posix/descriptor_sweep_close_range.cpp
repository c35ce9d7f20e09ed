// Linux 5.9 and later: one call closes every descriptor above those kept.
// An older kernel, or a sandbox that refuses the call, gets the listed sweep.
#include <sys/syscall.h>
#include <unistd.h>

#include "descriptor_sweep.h"
#include "open_descriptors.h"

namespace {

// Through syscall(): not every C library declares close_range. A range that
// starts past every descriptor closes nothing, so the probe is harmless.
long CloseRange(unsigned int first) { return syscall(SYS_close_range, first, ~0U, 0U); }

}  // namespace

int PlanDescriptorSweep(DescriptorSweep& sweep) {
  static const bool works = CloseRange(~0U) == 0;
  if (!works) {
    return ListedSweep(sweep);
  }
  sweep = {true, {}, kLastKept};
  return 0;
}

void SweepDescriptors(const DescriptorSweep& sweep) {
  if (sweep.by_system) {
    CloseRange(kLastKept + 1);
  } else {
    CloseListed(sweep);
  }
}
