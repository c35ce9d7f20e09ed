#pragma once

// The caller's descriptors that a start makes, and the bound on them all.

// A pipe whose two ends are close-on-exec from the start where the system
// can make one so (pipe2), else just after: 0, or the errno value of the
// failure. The handles and the exec report are made of such pipes.
int CloseOnExecPipe(int (&fds)[2]);

// The highest descriptor number that the hard limit allows, which bounds
// the child's closing by number where it has no listing of its table.
int HighestPossibleDescriptor();
