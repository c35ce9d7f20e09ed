#pragma once

// How many handles (on POSIX, descriptors) the process holds open now.
long OpenHandleCount();
