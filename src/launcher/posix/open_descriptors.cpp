#include "open_descriptors.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace {

// Why a listing could not be made for now, though the system has one: the
// table or the memory is spent, perhaps only until another thread lets go.
bool WantOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

}  // namespace

int ListedSweep(DescriptorSweep& sweep) {
  // The child copies the starting thread's table, which is the process's
  // only where no thread has a table of its own (unshare(CLONE_FILES)):
  // Linux lists that thread's first, and the process's for kernels before
  // 3.17.
  for (const char* listing : {"/proc/thread-self/fd", "/proc/self/fd", "/dev/fd"}) {
    // Closed however the listing ends, a failed allocation included.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(listing), closedir);
    if (dir == nullptr) {
      if (WantOfResources(errno)) {
        return errno;
      }
      continue;
    }
    sweep = {false, {}, kLastKept};
    const int own = dirfd(dir.get());  // open only while we list
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(dir.get());
      if (entry == nullptr) {
        // A listing cut short would let what it missed through.
        return errno;
      }
      const char* name = entry->d_name;
      const char* end = name + std::strlen(name);
      int fd = -1;
      if (std::from_chars(name, end, fd).ptr == end && fd > kLastKept && fd != own) {
        sweep.open.push_back(fd);
      }
    }
  }
  const long limit = sysconf(_SC_OPEN_MAX);
  sweep = {false, {}, limit > 0 && limit <= INT_MAX ? static_cast<int>(limit - 1) : 1023};
  return 0;
}

void CloseListed(const DescriptorSweep& sweep) {
  for (const int fd : sweep.open) {
    close(fd);
  }
  for (int fd = kLastKept + 1; fd <= sweep.last; ++fd) {
    close(fd);
  }
}
