#include "own_descriptors.h"

#include <fcntl.h>

#include <cerrno>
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
// notes whether that was among it: 0, the errno value of a refused close,
// or -EINVAL for a batch that cannot be read through.
SALAM_CHILD_CODE int CloseBatch(const char* batch, long size, int listing, int last,
                                bool& listed_itself) {
  for (long at = 0; at < size;) {
    const char* record = batch + at;
    // Byte by byte, in the machine's order: no call out of the child.
    const auto first = static_cast<unsigned char>(record[kRecordLength]);
    const auto second = static_cast<unsigned char>(record[kRecordLength + 1]);
    const auto length = static_cast<unsigned short>(
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? first | second << 8U : first << 8U | second);
    if (length <= kRecordName) {
      return -EINVAL;
    }
    const int fd = DescriptorNamed(record + kRecordName);
    if (fd == listing) {
      listed_itself = true;
    } else if (fd > kLastKept) {
      // Above the hard limit, EBADF is an emulator's answer for a
      // descriptor of its own, which it keeps above the limit it shows the
      // program (valgrind); the exec does not hand those on.
      if (const int error = ChildClose(fd); error != 0 && (error != EBADF || fd <= last)) {
        return error;
      }
    }
    at += length;
  }
  return 0;
}

}  // namespace

int CloseListed(const DescriptorSweep& sweep) {
  // One block for every slot, not a copy each: where an emulator copies the
  // child's memory, each block the child runs is translated anew in every
  // child, and costs more than the calls it saves.
#pragma GCC unroll 1
  for (const int fd : sweep.start) {
    if (fd > kLastKept) {
      ChildClose(fd);  // close-on-exec: the exec closes it where this cannot
    }
  }
  const int listing = sweep.proc >= 0 ? ChildOpenDirectory(sweep.proc, "self/fd")
                                      : ChildOpenDirectory(AT_FDCWD, "/proc/self/fd");
  if (listing < 0) {
    return listing;
  }
  // On the child's own stack: it may not allocate. Linux lists a process's
  // descriptors by number, so closing those already read moves none that
  // are still to come.
  alignas(std::uint64_t) char buffer[1024];
  long got = 0;
  int outcome = 0;
  bool listed_itself = false;
  do {
    got = ChildReadDirectory(listing, buffer, sizeof buffer);
  } while (got > 0 && (outcome = CloseBatch(buffer, got, listing, sweep.last, listed_itself)) == 0);
  ChildClose(listing);
  if (outcome != 0) {
    return outcome;
  }
  if (got < 0) {
    return static_cast<int>(got);
  }
  // A listing that leaves out its own descriptor is no table of open
  // descriptors (a file system mounted in place of /proc): what it named
  // is closed all the same, and the numbers are asked for after it.
  return listed_itself ? 0 : -ENOTDIR;
}

namespace {

// The kernel's own ceiling on a table, unless its administrator raised it,
// as a container runtime that asks for no limit at all does (1,073,741,816).
constexpr int kMostNumbers = 1 << 20;

}  // namespace

int CloseEveryNumber(int last) {
  if (last >= kMostNumbers) {
    return -EMFILE;
  }
  for (long long fd = kLastKept + 1; fd <= last; ++fd) {
    if (const int error = ChildClose(static_cast<int>(fd)); error != 0 && error != EBADF) {
      return error;
    }
  }
  return 0;
}

int CloseOwnDescriptors(const DescriptorSweep& sweep) {
  // The listing first where memory is shared, as an earlier child showed or
  // the kernel tells this one, or where the caller handed over /proc:
  // elsewhere the child may be a copy of a threaded emulator, whose open of
  // the listing by an absolute name can wait for good on a lock that
  // another thread held.
  const bool list_first = sweep.list_first || sweep.proc >= 0 || ChildSharesCallersMemory();
  const int first = list_first ? CloseListed(sweep) : CloseEveryNumber(sweep.last);
  if (first >= 0) {
    return first;
  }
  const int second = list_first ? CloseEveryNumber(sweep.last) : CloseListed(sweep);
  if (second >= 0) {
    return second;
  }
  // Neither taken: that the numbers could not be closed (too many of them)
  // says the more.
  return list_first ? -second : -first;
}
