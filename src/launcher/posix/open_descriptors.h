#pragma once

#include "descriptor_sweep.h"

// The sweep of systems that cannot close every descriptor above those kept
// in one call.

// Lists the descriptors above those kept that are open now, as the system
// lists them (Linux's /proc/self/fd, /dev/fd elsewhere); where neither
// exists, every number below the descriptor limit. A listing is what each
// system documents for this: a poll of every possible descriptor is neither
// cheap at a high limit nor sound everywhere (macOS answers POLLNVAL for
// some devices). A listing that the system refuses for want of descriptors
// or memory fails the plan (EMFILE, ENFILE, ENOMEM): the table may hold
// descriptors above the limit, which a sweep bounded by it would miss.
int ListedSweep(DescriptorSweep& sweep);

// Closes what ListedSweep found, as a new child may: async-signal-safe, and
// allocates nothing.
void CloseListed(const DescriptorSweep& sweep);
