#include "own_descriptors.h"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "child_calls.h"
#include "descriptor_sweep.h"

namespace {

// A way's answer where it could not be taken at all: below every errno
// value, which a way that was taken returns as it is.
constexpr int kWayRefused = -1;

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
// or kWayRefused for a batch that cannot be read through.
SALAM_CHILD_CODE int CloseBatch(const char* batch, long size, int listing, bool& listed_itself) {
  for (long at = 0; at < size;) {
    const char* record = batch + at;
    // Byte by byte, in the machine's order: no call out of the child.
    const auto first = static_cast<unsigned char>(record[kRecordLength]);
    const auto second = static_cast<unsigned char>(record[kRecordLength + 1]);
    const auto length = static_cast<unsigned short>(
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? first | second << 8U : first << 8U | second);
    if (length <= kRecordName) {
      return kWayRefused;
    }
    const int fd = DescriptorNamed(record + kRecordName);
    if (fd == listing) {
      listed_itself = true;
    } else if (fd > kLastKept) {
      if (const int error = ChildClose(fd); error != 0) {
        return error;
      }
    }
    at += length;
  }
  return 0;
}

// Closes the start's own descriptors, then each that the child's table
// lists: kWayRefused where no listing can be read through (no /proc, no
// call that reads a directory without allocating, a listing that is no
// table of descriptors, or none allowed).
SALAM_CHILD_CODE int CloseListed(const DescriptorSweep& sweep) {
  for (const int fd : sweep.start) {
    if (fd > kLastKept) {
      ChildClose(fd);  // close-on-exec: the exec closes it where this cannot
    }
  }
  const int listing = ChildOpenDirectory("/proc/self/fd");
  if (listing < 0) {
    return kWayRefused;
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
  } while (got > 0 && (outcome = CloseBatch(buffer, got, listing, listed_itself)) == 0);
  ChildClose(listing);
  if (outcome > 0) {
    return outcome;
  }
  // A listing that leaves out its own descriptor is no table of open
  // descriptors (a file system mounted in place of /proc): what it named
  // is closed all the same, and the numbers are asked for after it.
  return got == 0 && outcome == 0 && listed_itself ? 0 : kWayRefused;
}

// A batch's records, on the child's stack: few calls for a limit of a
// million, little stack for a child on the caller's own.
constexpr unsigned int kBatch = 256;

// Closes each number above kLastKept up to last that poll answers is open:
// kWayRefused where poll is refused for a batch of one.
SALAM_CHILD_CODE int CloseOpenNumbers(int last) {
  pollfd records[kBatch];
  // poll takes no more records than the soft descriptor limit, which the
  // child cannot read: a refused count is halved until it is taken.
  unsigned int batch = kBatch;
  for (long long first = kLastKept + 1; first <= last;) {
    const long long left = last - first + 1;
    const unsigned int count = left < batch ? static_cast<unsigned int>(left) : batch;
    for (unsigned int at = 0; at < count; ++at) {
      records[at].fd = static_cast<int>(first + at);
      records[at].events = 0;
      records[at].revents = 0;
    }
    const int answered = ChildPoll(records, count);
    if (answered == -EINVAL && count > 1) {
      batch = count / 2;
      continue;
    }
    if (answered < 0) {
      return kWayRefused;
    }
    for (unsigned int at = 0; at < count; ++at) {
      if ((records[at].revents & POLLNVAL) == 0) {
        // Answered open a moment ago: only a close that finds it gone is
        // no refusal.
        if (const int error = ChildClose(records[at].fd); error != 0 && error != EBADF) {
          return error;
        }
      }
    }
    first += count;
  }
  return 0;
}

}  // namespace

int CloseOwnDescriptors(const DescriptorSweep& sweep) {
  int outcome = sweep.list_first ? CloseListed(sweep) : CloseOpenNumbers(sweep.last);
  if (outcome == kWayRefused) {
    outcome = sweep.list_first ? CloseOpenNumbers(sweep.last) : CloseListed(sweep);
  }
  // Neither way taken: a sandbox's refusal, whatever it answered.
  return outcome == kWayRefused ? EPERM : outcome;
}
