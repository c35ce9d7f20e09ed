#pragma once

#include "child_plan.h"

// In a new child, the sweep's last resorts, for systems or sandboxes where
// no one call closes every descriptor above those kept. Both go by the
// child's own table, which is all that it will hand on: a descriptor that
// another thread of the caller's opened an instant before the child was
// made is in it, and one that a thread with a table of its own
// (unshare(CLONE_FILES)) holds is not.

// Closes the start's own descriptors, then each descriptor above kLastKept
// that the system lists as open in the child's table (Linux's
// /proc/self/fd): false where no listing can be read through (no /proc, no
// call that reads a directory without allocating, a listing that is no
// table of descriptors, or none allowed), and then some may still be open.
[[nodiscard]] SALAM_CHILD_CODE bool CloseListedDescriptors(const DescriptorSweep& sweep);

// Closes every number above kLastKept up to last: the highest that can be
// open is below the hard descriptor limit, unless the caller lowered it
// over descriptors that were already open.
SALAM_CHILD_CODE void CloseEveryNumberUpTo(int last);

// In the caller, before the start: the highest descriptor number the hard
// limit allows.
int HighestPossibleDescriptor();
