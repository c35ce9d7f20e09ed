// The BSDs and Solaris: closefrom is a call of the system's, safe in a child.
#include <stdlib.h>
#include <unistd.h>

#include "descriptor_sweep.h"

DescriptorSweep PlanDescriptorSweep() { return {true, {}, STDERR_FILENO}; }

void SweepDescriptors(const DescriptorSweep& /*sweep*/) { closefrom(STDERR_FILENO + 1); }
