#pragma once

#include "descriptor_sweep.h"

// The sweep of systems that cannot close every descriptor above the
// standard streams in one call.

// Lists the descriptors above the standard streams that are open now, as
// the system lists them (Linux's /proc/self/fd, /dev/fd elsewhere); where
// neither can be read, every number below the descriptor limit. A listing
// is what each system documents for this: a poll of every possible
// descriptor is neither cheap at a high limit nor sound everywhere (macOS
// answers POLLNVAL for some devices).
DescriptorSweep ListedSweep();

// Closes what ListedSweep found, as a new child may: async-signal-safe, and
// allocates nothing.
void CloseListed(const DescriptorSweep& sweep);
