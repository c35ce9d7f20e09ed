#pragma once

#include "child_plan.h"

// In a new child, the sweep where no one call closes every descriptor above
// those kept. It goes by the child's own table, which is all that it will
// hand on: a descriptor that another thread of the caller's opened an
// instant before the child was made is in it, and one that a thread with a
// table of its own (unshare(CLONE_FILES)) holds is not. Two ways, each
// costing what is open, not what the limit allows:
// - the table's own listing (Linux's /proc/self/fd), read through;
// - every number up to the hard limit, asked of poll in batches, which
//   answers POLLNVAL for each that is not open, and opens nothing.
// The listing comes first where the sweep allows it (DescriptorSweep), the
// numbers first elsewhere; the other way serves where the first cannot be
// taken. Returns 0 once every descriptor above kLastKept is closed, else the
// errno value of a refused close or of the refusal of both ways: a
// descriptor of the caller's may then still be open.
SALAM_CHILD_CODE int CloseOwnDescriptors(const DescriptorSweep& sweep);
