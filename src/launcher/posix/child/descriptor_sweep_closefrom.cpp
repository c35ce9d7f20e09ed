// The BSDs and Solaris: closefrom is a call of the system's, safe in a child.
#include <stdlib.h>
#include <unistd.h>

#include "descriptor_sweep.h"

int SweepDescriptors(const DescriptorSweep& /*sweep*/) {
  closefrom(kLastKept + 1);
  return 0;
}
