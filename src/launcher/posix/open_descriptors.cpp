#include "open_descriptors.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <memory>

DescriptorSweep ListedSweep() {
  for (const char* listing : {"/proc/self/fd", "/dev/fd"}) {
    // Closed however the listing ends, a failed allocation included.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(listing), closedir);
    if (dir == nullptr) {
      continue;
    }
    DescriptorSweep sweep{false, {}, STDERR_FILENO};
    const int own = dirfd(dir.get());  // open only while we list
    while (const dirent* entry = readdir(dir.get())) {
      const char* name = entry->d_name;
      const char* end = name + std::strlen(name);
      int fd = -1;
      if (std::from_chars(name, end, fd).ptr == end && fd > STDERR_FILENO && fd != own) {
        sweep.open.push_back(fd);
      }
    }
    return sweep;
  }
  const long limit = sysconf(_SC_OPEN_MAX);
  return {false, {}, limit > 0 && limit <= INT_MAX ? static_cast<int>(limit - 1) : 1023};
}

void CloseListed(const DescriptorSweep& sweep) {
  for (const int fd : sweep.open) {
    close(fd);
  }
  for (int fd = STDERR_FILENO + 1; fd <= sweep.last; ++fd) {
    close(fd);
  }
}
