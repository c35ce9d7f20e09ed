#pragma once

#include <string>

#include "process_api.h"

// Brings a wide string into the narrow characters that standard output
// expects, replacing what cannot be shown rather than dropping it.
std::string ToConsoleText(const WCHAR* text);
