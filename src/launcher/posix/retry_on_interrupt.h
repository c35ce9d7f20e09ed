#pragma once

#include <cerrno>

// Repeats a system call for as long as a signal interrupts it, as every wait
// and read of the stand-in must: a caller's signal handler is no failure.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  auto result = call();
  while (result == -1 && errno == EINTR) {
    result = call();
  }
  return result;
}
