#include "descriptor_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <climits>

int HighestPossibleDescriptor() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY &&
      limit.rlim_max > 0) {
    return limit.rlim_max - 1 <= INT_MAX ? static_cast<int>(limit.rlim_max - 1) : INT_MAX;
  }
  // No finite hard limit (not on Linux, where the kernel bounds it): the
  // C library's own bound.
  const long open_max = sysconf(_SC_OPEN_MAX);
  return open_max > 0 && open_max <= INT_MAX ? static_cast<int>(open_max - 1) : 1023;
}
