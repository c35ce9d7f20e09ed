#include "open_descriptors.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <initializer_list>

int HighestOpenDescriptor() {
  for (const char* listing : {"/proc/self/fd", "/dev/fd"}) {
    DIR* dir = opendir(listing);
    if (dir == nullptr) {
      continue;
    }
    const int own = dirfd(dir);  // open only while we list
    int highest = STDERR_FILENO;
    while (const dirent* entry = readdir(dir)) {
      const char* name = entry->d_name;
      const char* end = name + std::strlen(name);
      int fd = -1;
      if (std::from_chars(name, end, fd).ptr == end && fd != own && fd > highest) {
        highest = fd;
      }
    }
    closedir(dir);
    return highest;
  }
  const long limit = sysconf(_SC_OPEN_MAX);
  return limit > 0 && limit <= INT_MAX ? static_cast<int>(limit - 1) : 1023;
}

void CloseDescriptorsUpTo(int last) {
  for (int fd = STDERR_FILENO + 1; fd <= last; ++fd) {
    close(fd);
  }
}
