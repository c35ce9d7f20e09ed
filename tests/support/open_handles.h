#pragma once

#include <optional>

// How many handles (on POSIX, descriptors) the process holds open now, or
// nothing where the platform does not keep count (Wine reports 0 always).
std::optional<long> OpenHandleCount();
