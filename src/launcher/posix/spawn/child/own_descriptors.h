#pragma once

#include "child_plan.h"

// In a new child, the sweep where no one call closes every descriptor above
// those kept. It goes by the child's own table, which is all that it will
// hand on: a descriptor that another thread of the caller's opened an
// instant before the child was made is in it, and one that a thread with a
// table of its own (unshare(CLONE_FILES)) holds is not. Two ways, each
// answering 0 once every descriptor above kLastKept is closed, the errno
// value of a refused close (a descriptor of the caller's may then still be
// open), or, where it could not be taken at all, the negated errno value
// that says why.

// Closes the start's own descriptors, then each that the table's own
// listing (Linux's /proc/self/fd) names; one above the hard limit whose
// close answers EBADF is an emulator's own. Not taken where no listing can
// be read through: no /proc, no call that reads a directory without
// allocating, or a listing that is no table of descriptors.
SALAM_CHILD_CODE int CloseListed(const DescriptorSweep& sweep);

// Closes every number up to last, one call each: no call that answers for
// many numbers at once sees them all (poll and select take a descriptor
// opened with O_PATH for none). Not taken for a last beyond the kernel's own
// ceiling on a table (1,048,576 unless its administrator raised it), where
// it would take minutes.
SALAM_CHILD_CODE int CloseEveryNumber(int last);

// The listing first where memory is shared (DescriptorSweep, or the kernel's
// word to the child) or where the caller handed over /proc, the numbers
// first elsewhere; the other way serves where the first cannot be taken.
// 0, or the errno value of a refused close or of the refusal of both ways
// (EMFILE: too many numbers to close).
SALAM_CHILD_CODE int CloseOwnDescriptors(const DescriptorSweep& sweep);
