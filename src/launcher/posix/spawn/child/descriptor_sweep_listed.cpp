// Systems with no call that closes a range: the child goes by its own table.
#include "descriptor_sweep.h"
#include "own_descriptors.h"

int SweepDescriptors(const DescriptorSweep& sweep) { return CloseOwnDescriptors(sweep); }
