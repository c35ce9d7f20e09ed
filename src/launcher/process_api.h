#pragma once

// The launcher is written against the Windows process calls. This is the one
// place that decides where they come from: the system on Windows, our POSIX
// stand-in everywhere else.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#ifndef _WIN64
static_assert(sizeof(STARTUPINFOW) == 68, "the 32-bit layout of the start-up record");
#endif
#else
#include "posix/process_calls.h"
#endif
