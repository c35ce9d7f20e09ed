#include "child_handles.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <tuple>
#include <utility>

#include "caller_descriptors.h"
#include "calling_thread.h"
#include "new_process.h"

namespace {

constexpr int kFirstHandle = STDERR_FILENO + 1;

// How many times fork() has made this process a copy of another: the fork
// handler below counts it, so that a wait can tell, without a call to the
// kernel, a child of its own process from one of the process it is a copy
// of.
std::atomic<unsigned long> copies_made{0};

// Both handles of a child share its record.
struct Child {
  // One wait at a time: once a wait has reaped the child, no later wait may
  // ask for its pid, which may by then be another child's.
  std::mutex mutex;
  // The process that reserved the handles, as copies_made tells it. A copy
  // of it that fork() made holds them too, but the child is not the copy's:
  // the copy never waits for it, nor takes the lock, which a thread of the
  // parent's may have held, in a wait, when the copy was made.
  const unsigned long parent = copies_made.load(std::memory_order_relaxed);
  pid_t pid = 0;  // 0 while reserved
  bool held_by_fd = false;
  bool reaped = false;
};

// A record is kept under a handle's number together with the file that the
// descriptor holds: a number means something only in its own table, and
// two tables may each have a handle of that number. A pipe's inode, and a
// process descriptor's since Linux 6.9, belong to that one file; before
// 6.9 every process descriptor is the same inode (AdoptChild).
struct HandleKey {
  int fd;
  dev_t device;
  ino_t inode;

  friend bool operator<(const HandleKey& one, const HandleKey& other) {
    return std::tie(one.fd, one.device, one.inode) < std::tie(other.fd, other.device, other.inode);
  }
};

std::mutex children_mutex;
// Never destroyed: exit destroys the program's static objects while other
// threads run on, and a thread may start, wait or close at any moment of
// it, or a library's clean-up after it, as the Windows calls allow.
// NOLINTNEXTLINE(cert-err58-cpp): a few bytes, allocated before main
std::map<HandleKey, std::shared_ptr<Child>>& children =
    *new std::map<HandleKey, std::shared_ptr<Child>>;

// A copy that fork() makes finds the records whole: fork waits until no
// thread is changing them, as glibc's own fork waits for malloc's locks,
// and in the copy the forking thread, the only one there, lets the lock go
// and counts the copy. Held by a thread of the parent's at the fork, a lock
// would stay held in the copy for good; a map caught halfway through a
// change could not be read there either.
// NOLINTNEXTLINE(cert-err58-cpp): registering throws nothing; a handler runs only at a fork
[[maybe_unused]] const int fork_handlers =
    pthread_atfork([] { children_mutex.lock(); }, [] { children_mutex.unlock(); },
                   [] {
                     copies_made.fetch_add(1, std::memory_order_relaxed);
                     children_mutex.unlock();
                   });

// What descriptor fd holds now, as a record's key; none where it is no
// open descriptor.
std::optional<HandleKey> KeyOf(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    return std::nullopt;
  }
  return HandleKey{fd, status.st_dev, status.st_ino};
}

// The record of the caller's handle: where no other record has its number,
// the number says which, since within a table a number holds one file;
// where another table's handles have it too, the file that the descriptor
// holds says which, as the kernel tells it. The end of the map where there
// is none. Called with the lock held.
std::map<HandleKey, std::shared_ptr<Child>>::iterator RecordOf(int handle) {
  const auto first = children.lower_bound({handle, 0, 0});
  if (first == children.end() || first->first.fd != handle) {
    return children.end();
  }
  if (const auto next = std::next(first); next == children.end() || next->first.fd != handle) {
    return first;
  }
  const std::optional<HandleKey> key = KeyOf(handle);
  return key ? children.find(*key) : children.end();
}

std::shared_ptr<Child> ChildOf(int handle) {
  const std::lock_guard<std::mutex> lock(children_mutex);
  const auto found = RecordOf(handle);
  return found == children.end() ? nullptr : found->second;
}

// The record kept under `from` is kept under `to` from now on, without
// allocating: the child exists, and nothing may fail. Called with the lock
// held.
void MoveRecord(const HandleKey& from, const HandleKey& to) {
  if (from.device == to.device && from.inode == to.inode) {
    return;
  }
  auto node = children.extract(from);
  if (!node) {
    return;
  }
  node.key() = to;
  children.insert(std::move(node));
}

// fd itself when it is above the standard streams, else a copy that is; -1
// with errno set when no copy can be made.
int AboveStandardStreams(int fd) {
  if (fd >= kFirstHandle) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstHandle);
  // At a descriptor limit of 3 or less, fcntl calls the number asked for
  // invalid: there is no descriptor above the standard streams to be had,
  // which is a full table all the same.
  const int error = errno == EINVAL ? EMFILE : errno;
  close(fd);
  errno = error;
  return moved;
}

}  // namespace

int ReserveChildHandles(ChildHandles& handles) {
  // Two close-on-exec descriptors that need no file system: until the
  // start, they only hold the handles' numbers.
  int fds[2];
  if (const int error = CloseOnExecPipe(fds); error != 0) {
    return error;
  }
  handles.process = AboveStandardStreams(fds[0]);
  const int process_error = errno;
  handles.thread = AboveStandardStreams(fds[1]);
  if (handles.process < 0 || handles.thread < 0) {
    const int error = handles.process < 0 ? process_error : errno;
    for (const int fd : {handles.process, handles.thread}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    return error;
  }
  if (handles.thread < handles.process) {
    std::swap(handles.process, handles.thread);
  }
  // Both ends are the one pipe's inode.
  const std::optional<HandleKey> pipe = KeyOf(handles.process);
  if (!pipe) {
    const int error = errno;
    close(handles.process);
    close(handles.thread);
    return error;
  }
  handles.pipe_device = pipe->device;
  handles.pipe_inode = pipe->inode;
  try {
    const auto child = std::make_shared<Child>();
    const std::lock_guard<std::mutex> lock(children_mutex);
    children[*pipe] = child;
    children[{handles.thread, pipe->device, pipe->inode}] = child;
  } catch (const std::bad_alloc&) {
    CloseChildHandle(handles.process);
    CloseChildHandle(handles.thread);
    return ENOMEM;
  }
  return 0;
}

void AdoptChild(const ChildHandles& handles, pid_t pid, int pidfd) {
  std::optional<HandleKey> held;
  if (pidfd >= 0) {
    held = KeyOf(pidfd);
  }
  std::shared_ptr<Child> child;
  bool held_by_fd = false;
  {
    const std::lock_guard<std::mutex> lock(children_mutex);
    const auto found = children.find({handles.process, handles.pipe_device, handles.pipe_inode});
    if (found == children.end()) {
      return;
    }
    child = found->second;
    // Before Linux 6.9 every process descriptor is one inode, so another
    // table's handles of these numbers may hold one already, under this
    // same key: their record stays theirs, and this child is held by its
    // pid.
    if (held && !children.contains({handles.process, held->device, held->inode}) &&
        !children.contains({handles.thread, held->device, held->inode})) {
      held_by_fd = FillWithProcessDescriptor(pidfd, handles);
    }
    // Each handle is kept under what it holds now.
    const auto keep_under = [&](int fd, const std::optional<HandleKey>& now) {
      if (now) {
        MoveRecord({fd, handles.pipe_device, handles.pipe_inode}, *now);
      }
    };
    if (held_by_fd) {
      keep_under(handles.process, HandleKey{handles.process, held->device, held->inode});
      keep_under(handles.thread, HandleKey{handles.thread, held->device, held->inode});
    } else {
      // Still the pipe, but where a refusal left the process descriptor in
      // the process handle's place alone, or the caller's /proc in the
      // thread handle's.
      if (pidfd >= 0) {
        keep_under(handles.process, KeyOf(handles.process));
      }
      keep_under(handles.thread, KeyOf(handles.thread));
    }
  }
  const std::lock_guard<std::mutex> lock(child->mutex);
  child->pid = pid;
  child->held_by_fd = held_by_fd;
}

int WaitForChild(int handle) {
  const std::shared_ptr<Child> child = ChildOf(handle);
  if (child == nullptr) {
    return EBADF;
  }
  // In a copy that fork() made: the kernel would answer that it has no such
  // child, which reads as reaped, as ECHILD does below.
  if (child->parent != copies_made.load(std::memory_order_relaxed)) {
    return 0;
  }
  const std::lock_guard<std::mutex> lock(child->mutex);
  if (child->pid == 0) {
    return EBADF;
  }
  if (child->reaped) {
    return 0;
  }
  // A kernel that makes process descriptors need not take waits on them
  // (Linux 5.2 and 5.3 answer EINVAL), and a sandbox may refuse such a wait
  // however it likes (EPERM, ENOSYS), perhaps only from some moment on: on
  // any answer but ECHILD the child, still unreaped, is waited for by pid.
  int error = child->held_by_fd ? WaitForProcessFd(handle) : EINVAL;
  if (error != 0 && error != ECHILD) {
    error = RetryOnInterrupt([&] { return waitpid(child->pid, nullptr, 0); }) < 0 ? errno : 0;
  }
  // ECHILD: someone else reaped it (a caller that ignores SIGCHLD, or one
  // whose own waits take every child), so it has ended all the same.
  if (error != 0 && error != ECHILD) {
    return error;
  }
  child->reaped = true;
  return 0;
}

int CloseChildHandle(int handle) {
  // close is a cancellation point: acted on there, it would leave the
  // descriptor open and its record gone.
  const CancellationOff no_cancellation;
  {
    const std::lock_guard<std::mutex> lock(children_mutex);
    if (const auto found = RecordOf(handle); found != children.end()) {
      children.erase(found);
    }
  }
  // Not retried: a descriptor may be gone even when close reports EINTR.
  return close(handle) == 0 || errno != EBADF ? 0 : EBADF;
}
