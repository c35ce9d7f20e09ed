#include "own_descriptors.h"

#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "child_calls.h"
#include "descriptor_sweep.h"

namespace {

// Where a getdents64 record keeps its length and its name.
constexpr std::size_t kRecordLength = 16;
constexpr std::size_t kRecordName = 19;

// The number a listed name stands for, or -1 for any other name ("." and
// "..").
SALAM_CHILD_CODE int DescriptorNamed(const char* name) {
  if (*name == '\0') {
    return -1;
  }
  int fd = 0;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9' || fd > (INT_MAX - 9) / 10) {
      return -1;
    }
    fd = fd * 10 + (*name - '0');
  }
  return fd;
}

// Closes what one read of the listing gave, but the listing itself, and
// notes whether that was among it: false for a batch that cannot be read
// through.
SALAM_CHILD_CODE bool CloseBatch(const char* batch, long size, int listing, bool& listed_itself) {
  for (long at = 0; at < size;) {
    const char* record = batch + at;
    // Byte by byte, in the machine's order: no call out of the child.
    const auto first = static_cast<unsigned char>(record[kRecordLength]);
    const auto second = static_cast<unsigned char>(record[kRecordLength + 1]);
    const auto length = static_cast<unsigned short>(
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? first | second << 8U : first << 8U | second);
    if (length <= kRecordName) {
      return false;
    }
    const int fd = DescriptorNamed(record + kRecordName);
    if (fd == listing) {
      listed_itself = true;
    } else if (fd > kLastKept) {
      ChildClose(fd);
    }
    at += length;
  }
  return true;
}

}  // namespace

bool CloseListedDescriptors(const DescriptorSweep& sweep) {
  if (!sweep.may_list) {
    return false;
  }
  for (const int fd : sweep.start) {
    if (fd > kLastKept) {
      ChildClose(fd);
    }
  }
  const int listing = ChildOpenDirectory("/proc/self/fd");
  if (listing < 0) {
    return false;
  }
  // On the child's own stack: it may not allocate. Linux lists a process's
  // descriptors by number, so closing those already read moves none that
  // are still to come.
  alignas(std::uint64_t) char buffer[1024];
  long got = 0;
  bool listed_itself = false;
  do {
    got = ChildReadDirectory(listing, buffer, sizeof buffer);
  } while (got > 0 && CloseBatch(buffer, got, listing, listed_itself));
  ChildClose(listing);
  // A listing that leaves out its own descriptor is no table of open
  // descriptors (a file system mounted in place of /proc).
  return got == 0 && listed_itself;
}

void CloseEveryNumberUpTo(int last) {
  for (long long fd = kLastKept + 1; fd <= last; ++fd) {
    ChildClose(static_cast<int>(fd));
  }
}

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
