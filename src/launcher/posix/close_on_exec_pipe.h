#pragma once

// A pipe whose two ends are close-on-exec from the start where the system
// can make one so (pipe2), else just after: 0, or the errno value of the
// failure.
int CloseOnExecPipe(int (&fds)[2]);
