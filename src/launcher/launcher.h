#pragma once

#include "process_api.h"

// Runs argv[1] as a command line in a new process and waits for it to end.
// Reports a wrong argument count or a failed start with one line on standard
// output. Always returns 0.
int RunCommandLine(int argc, WCHAR* argv[]);
