#pragma once

#include "process_calls.h"

// The Windows error code for the same failure as a POSIX errno value. The one
// table of the stand-in, so that a failure reads the same on every platform.
DWORD WindowsErrorFromErrno(int error);
