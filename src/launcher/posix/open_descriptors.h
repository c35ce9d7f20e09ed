#pragma once

// The descriptor sweep's own pieces, for systems that cannot close every
// descriptor above the standard streams in one call.

// The highest descriptor open now, as the system lists them (Linux's
// /proc/self/fd, /dev/fd elsewhere); where neither can be read, the highest
// that the descriptor limit allows. A listing is what each system documents
// for this: a poll of every possible descriptor is neither cheap at a high
// limit nor sound everywhere (macOS answers POLLNVAL for some devices).
int HighestOpenDescriptor();

// Closes every descriptor from 3 to last, as a new child may:
// async-signal-safe, and allocates nothing.
void CloseDescriptorsUpTo(int last);
