// The stand-in keeps Windows' promise whatever state its caller is in: a
// start reported made ran the program exactly once, a start reported failed
// ran nothing, and once the caller has waited and closed both handles no
// descriptor and no child is left. The states are process-wide (signal
// dispositions, limits, mounts, threads), so each case sets its own up in a
// fresh process and leaves the test program as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "case_name.h"
#include "fresh_process.h"
#include "local_program.h"
#include "open_handles.h"
#include "process_calls.h"
#include "process_making_calls.h"
#include "retry_on_interrupt.h"
#include "scratch_directory.h"
#include "unreaped_child.h"

// Allocations that may still be made before one fails, while a test counts
// them down; -1 when every allocation is made. Counting stops at the failure.
std::atomic<long> allocations_left{-1};

void* operator new(std::size_t size) {
  long left = allocations_left.load();
  while (left >= 0 && !allocations_left.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) {
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

// The compiler cannot tell that this new is malloc's (GCC 11 and later ask;
// GCC 10 knows no such warning).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

// Enough starts for a race with the child's end to show now and then, few
// enough to keep the suite to seconds on a slow machine. A child built with
// the sanitizers takes a hundred times longer to start, so those builds make
// fewer: the rows whose child ends first show a fault at every start anyway.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kStarts = 20;
#else
constexpr int kStarts = 200;
#endif
// With each child ending first a fault shows at every start: a few will do.
constexpr int kStartsChildEndingFirst = std::min(kStarts, 50);

std::u16string ToUtf16(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

std::string Errno(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

// The test child, by a path that holds wherever the body runs.
std::u16string ChildLine(const std::filesystem::path& report, std::u16string_view mode) {
  const std::string program = std::filesystem::absolute(LocalProgram("test_child")).string();
  std::u16string line = u"\"";
  line.append(ToUtf16(program)).append(u"\" \"").append(ToUtf16(report.string()));
  return line.append(u"\" ").append(mode);
}

// One start as the launcher makes it, with its wait and both closes. Returns
// 0 for a start reported made, else the code it failed with; what went wrong
// after a made start is added to missteps.
DWORD StartWaitAndClose(const std::u16string& command_line, std::string& missteps) {
  std::u16string line = command_line;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                     &pi) == FALSE) {
    return GetLastError();
  }
  if (WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0) {
    missteps += "a wait failed with " + std::to_string(GetLastError()) + "\n";
  }
  if (CloseHandle(pi.hProcess) == FALSE || CloseHandle(pi.hThread) == FALSE) {
    missteps += "a close failed with " + std::to_string(GetLastError()) + "\n";
  }
  return 0;
}

std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long LinesIn(const std::filesystem::path& file) {
  const std::string text = Contents(file);
  return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

// What the starts left in this process: descriptors beyond those it had
// before, and children, ended or not (a fresh process has none of its own).
std::string Leftovers(std::optional<long> descriptors_before) {
  std::string found;
  const std::optional<long> descriptors = OpenHandleCount();
  if (descriptors != descriptors_before) {
    found += "open descriptors: " + std::to_string(descriptors_before.value_or(-1)) + " before, " +
             std::to_string(descriptors.value_or(-1)) + " after\n";
  }
  siginfo_t info{};
  if (HasUnreapedChild()) {
    found += "a child was left unreaped\n";
  } else if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
    found += "a child is still running\n";
  }
  return found;
}

// A caller state made in the fresh process. refused, when set, says why the
// machine would not allow it; undo ends what would otherwise be counted as
// left behind by the starts (a thread, descriptors that fill the table).
struct MadeState {
  std::string refused;
  std::function<void()> undo = [] {};
};

MadeState Refused(const char* call) { return {Errno(call)}; }

// Several states made in order, and undone in the reverse order.
MadeState Together(const std::vector<std::function<MadeState()>>& states) {
  auto made = std::make_shared<std::vector<MadeState>>();
  const auto undo = [made] {
    for (auto state = made->rbegin(); state != made->rend(); ++state) {
      state->undo();
    }
  };
  for (const auto& set_up : states) {
    MadeState state = set_up();
    if (!state.refused.empty()) {
      undo();
      return state;
    }
    made->push_back(std::move(state));
  }
  return {"", undo};
}

MadeState WithSigchld(void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGCHLD, &action, nullptr) == 0 ? MadeState{} : Refused("sigaction");
}

void ReapEveryChild(int /*signal*/) {
  const int saved = errno;
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

// A thread of the caller's that reaps whatever child it can, at any moment.
MadeState WithWaitingThread() {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto waiter = std::make_shared<std::thread>([stop] {
    while (!*stop) {
      wait(nullptr);
    }
  });
  return {"", [stop, waiter] {
            *stop = true;
            waiter->join();
          }};
}

// An empty tmpfs over dir, in a mount namespace of this process's own; the
// undo takes it away again.
MadeState WithEmptied(const char* dir) {
  if (unshare(CLONE_NEWNS) != 0) {
    return Refused("unshare(CLONE_NEWNS)");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Refused("mount / private");
  }
  if (mount("none", dir, "tmpfs", 0, nullptr) != 0) {
    return Refused("mount tmpfs");
  }
  return {"", [dir] { umount(dir); }};
}

// A daemon's way: no standard streams at all. The handles must still come
// above them, and the child start all the same.
MadeState WithoutStandardStreams() {
  for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
    close(fd);
  }
  return {"", [] {
            for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
              open("/", O_RDONLY | O_DIRECTORY);
            }
          }};
}

// Every later call of the given system calls fails with error, as a sandbox
// or an exhausted limit would make it fail, for the rest of this process.
MadeState WithCallsFailing(std::vector<long> calls, int error) {
  std::vector<sock_filter> filter{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (const long call : calls) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned int>(call), 0, 1));
    filter.push_back(
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned int>(error)));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    return Refused("seccomp");
  }
  return {};
}

// A soft descriptor limit lowered below descriptors that are already open.
MadeState WithSoftLimit(rlim_t soft) {
  rlimit old_limit{};
  getrlimit(RLIMIT_NOFILE, &old_limit);
  rlimit lowered = old_limit;
  lowered.rlim_cur = soft;
  if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
    return Refused("setrlimit");
  }
  return {"", [old_limit] { setrlimit(RLIMIT_NOFILE, &old_limit); }};
}

// A descriptor table with exactly `free` slots left below the soft limit,
// lowered so that filling the table is quick. The fillers are not
// close-on-exec, as a careless caller's would not be.
MadeState WithFreeDescriptors(int free) {
  rlimit old_limit{};
  if (getrlimit(RLIMIT_NOFILE, &old_limit) != 0) {
    return Refused("getrlimit");
  }
  rlimit low = old_limit;
  low.rlim_cur = std::min<rlim_t>(64, old_limit.rlim_max);
  if (setrlimit(RLIMIT_NOFILE, &low) != 0) {
    return Refused("setrlimit");
  }
  auto fillers = std::make_shared<std::vector<int>>();
  const int first = open("/", O_RDONLY | O_DIRECTORY);
  if (first < 0) {
    return Refused("open /");
  }
  fillers->push_back(first);
  for (int fd = dup(first); fd >= 0; fd = dup(first)) {
    fillers->push_back(fd);
  }
  if (errno != EMFILE) {
    return Refused("dup");
  }
  for (int at = 0; at < free; ++at) {
    close(fillers->back());
    fillers->pop_back();
  }
  return {"", [fillers, old_limit] {
            for (const int fd : *fillers) {
              close(fd);
            }
            setrlimit(RLIMIT_NOFILE, &old_limit);
          }};
}

// Holds every call of the calling thread that filter hands to user space
// while a thread of ours deals with it (on_notice), then lets it go on as
// made, or fails it with the errno value that on_notice gives. The state's
// undo ends that thread.
MadeState WithNoticedCalls(std::vector<sock_filter> filter,
                           std::function<int(const seccomp_notif&)> on_notice) {
  int stop[2];
  if (pipe2(stop, O_CLOEXEC) != 0) {
    return Refused("pipe");
  }
  auto listener = std::make_shared<std::promise<int>>();
  auto supervisor = std::make_shared<std::thread>(
      [stop_fd = stop[0], listening = listener->get_future(), on_notice]() mutable {
        const int notices = listening.get();
        for (;;) {
          pollfd ready[] = {{notices, POLLIN, 0}, {stop_fd, POLLIN, 0}};
          if (notices < 0 || poll(ready, 2, -1) < 0 || ready[1].revents != 0 ||
              (ready[0].revents & POLLIN) == 0) {
            return;
          }
          seccomp_notif notice{};
          if (ioctl(notices, SECCOMP_IOCTL_NOTIF_RECV, &notice) != 0) {
            continue;
          }
          seccomp_notif_resp answer{};
          answer.id = notice.id;
          answer.error = -on_notice(notice);
          answer.flags = answer.error == 0 ? SECCOMP_USER_NOTIF_FLAG_CONTINUE : 0;
          ioctl(notices, SECCOMP_IOCTL_NOTIF_SEND, &answer);
        }
      });
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  const int notices = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
                          ? static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                                     SECCOMP_FILTER_FLAG_NEW_LISTENER, &program))
                          : -1;
  const std::string refused = notices < 0 ? Errno("seccomp listener") : "";
  listener->set_value(notices);
  auto undo = [supervisor, stop_write = stop[1], stop_read = stop[0], notices] {
    close(stop_write);
    supervisor->join();
    close(stop_read);
    if (notices >= 0) {
      close(notices);
    }
  };
  if (!refused.empty()) {
    undo();
    return {refused};
  }
  return {"", undo};
}

// The same for one system call, every use of it by the calling thread.
MadeState WithNoticedCall(long call, std::function<int(const seccomp_notif&)> on_notice) {
  return WithNoticedCalls(
      {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned int>(call), 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      },
      std::move(on_notice));
}

// Makes every pidfd_open of the calling thread wait until the process it
// names has ended, as when the caller loses the processor just after a start
// for as long as the child runs: whatever the stand-in does between the start
// and its handles then meets a child that ran to its end, and one that a
// caller's SIGCHLD disposition or waiter may already have reaped. Where the
// stand-in holds children by pid, or the kernel already refuses pidfd_open
// (the fallback's filter, whose refusal takes precedence), nothing is held
// and the state is the same as without. A stand-in whose process descriptor
// comes with the child never looks it up afterwards, so nothing is held
// there either: these rows catch a start that would.
MadeState WithChildEndingFirst() {
  return WithNoticedCall(SYS_pidfd_open, [](const seccomp_notif& notice) {
    // Waits without reaping, and without a descriptor, which a full table
    // would refuse: returns once the child has ended or been reaped.
    siginfo_t ended{};
    RetryOnInterrupt([&] {
      return waitid(P_PID, static_cast<id_t>(notice.data.args[0]), &ended, WEXITED | WNOWAIT);
    });
    return 0;
  });
}

// Every listing of open descriptors is refused for want of descriptors, as
// when another thread holds the last free ones for as long as a listing
// lasts; whatever else this thread opens is opened as made.
MadeState WithListingRefused() {
  return WithNoticedCall(SYS_openat, [caller = getpid()](const seccomp_notif& notice) {
    // Only this thread's path is in our memory: the children that
    // inherit the filter have memory of their own.
    if (static_cast<pid_t>(notice.pid) != caller) {
      return 0;
    }
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the call's argument is an address of ours
    const std::string_view path(reinterpret_cast<const char*>(notice.data.args[1]));
    return path == "/proc/thread-self/fd" || path == "/proc/self/fd" || path == "/dev/fd" ? EMFILE
                                                                                          : 0;
  });
}

// Descriptor fd open without close-on-exec, for a start to keep from its
// child: a copy of / where fd is free, else what is there with its flag
// cleared until the undo.
MadeState WithInheritable(int fd) {
  if (const int flags = fcntl(fd, F_GETFD); flags >= 0) {
    fcntl(fd, F_SETFD, 0);
    return {"", [fd, flags] { fcntl(fd, F_SETFD, flags); }};
  }
  const int opened = open("/", O_RDONLY | O_DIRECTORY);
  if (opened < 0 || dup2(opened, fd) != fd) {
    return Refused("dup2");
  }
  if (opened != fd) {
    close(opened);
  }
  return {"", [fd] { close(fd); }};
}

// Where this process's cgroup of the pids controller lies: v1's own
// hierarchy, else v2's, where the controller must be on for its children.
std::optional<std::filesystem::path> PidsCgroup() {
  std::string v1_mount;
  std::string v2_mount;
  std::ifstream mounts("/proc/self/mounts");
  for (std::string device, dir, type, options, rest;
       mounts >> device >> dir >> type >> options && std::getline(mounts, rest);) {
    if (type == "cgroup" && ("," + options + ",").find(",pids,") != std::string::npos) {
      v1_mount = dir;
    } else if (type == "cgroup2") {
      v2_mount = dir;
    }
  }
  std::ifstream own("/proc/self/cgroup");
  for (std::string line; std::getline(own, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      continue;
    }
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::filesystem::path path = line.substr(second + 1);
    const bool v1_pids = ("," + controllers + ",").find(",pids,") != std::string::npos;
    const bool v2_only = controllers.empty() && v1_mount.empty();
    const std::string mount = v1_pids ? v1_mount : v2_only ? v2_mount : "";
    if (mount.empty()) {
      continue;
    }
    const std::filesystem::path cgroup = std::filesystem::path(mount) / path.relative_path();
    if (controllers.empty()) {
      std::ofstream(cgroup / "cgroup.subtree_control") << "+pids";
      std::ifstream enabled(cgroup / "cgroup.subtree_control");
      const std::string on{std::istreambuf_iterator<char>(enabled), {}};
      if (on.find("pids") == std::string::npos) {
        continue;
      }
    }
    return cgroup;
  }
  return std::nullopt;
}

bool WriteTo(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text << std::flush;
  return out.good();
}

// This process in a pids cgroup of its own that lets it have no more tasks
// than it has now, as a container's process limit does once it is reached.
// Only root may make one; the undo moves the process back.
MadeState WithNoTaskLeft() {
  const std::optional<std::filesystem::path> parent = PidsCgroup();
  if (!parent) {
    return {"no pids cgroup to make a limit in"};
  }
  const std::filesystem::path own = *parent / ("salam-test-" + std::to_string(getpid()));
  std::error_code error;
  std::filesystem::create_directory(own, error);
  if (error) {
    return {"cannot make a pids cgroup: " + error.message()};
  }
  const std::string pid = std::to_string(getpid());
  if (!WriteTo(own / "cgroup.procs", pid)) {
    std::filesystem::remove(own, error);
    return {"cannot move into a pids cgroup"};
  }
  std::ifstream current(own / "pids.current");
  std::string tasks;
  current >> tasks;
  WriteTo(own / "pids.max", tasks);
  return {"", [parent = *parent, own, pid] {
            WriteTo(parent / "cgroup.procs", pid);
            std::error_code ignored;
            std::filesystem::remove(own, ignored);
          }};
}

struct CallerState {
  std::string name;
  std::function<MadeState()> set_up;
  bool every_start_made;  // else a start may fail, and then only for want of descriptors
  int starts = kStarts;
};

// Each state again, with every child ending before the stand-in goes on.
std::vector<CallerState> AlsoWithChildEndingFirst(std::vector<CallerState> states) {
  const std::size_t count = states.size();
  for (std::size_t at = 0; at < count; ++at) {
    CallerState held = states[at];
    held.name += "ChildEndsFirst";
    held.starts = kStartsChildEndingFirst;
    held.set_up = [state = states[at].set_up] { return Together({WithChildEndingFirst, state}); };
    states.push_back(held);
  }
  return states;
}

// In the fresh process: makes the state, runs starts, undoes the state, and
// gives what starts returned with what they left behind; a skip where the
// machine would not allow the state.
std::string InState(const std::function<MadeState()>& set_up,
                    const std::function<std::string()>& starts) {
  const std::optional<long> descriptors = OpenHandleCount();
  const MadeState setup = set_up();
  if (!setup.refused.empty()) {
    return std::string(kSkipped) + setup.refused;
  }
  const std::string verdict = starts();
  setup.undo();
  return verdict + Leftovers(descriptors);
}

// Failure messages name the row, not its bytes.
void PrintTo(const CallerState& state, std::ostream* out) { *out << state.name; }

class CallerStateTest : public ::testing::TestWithParam<CallerState> {};

TEST_P(CallerStateTest, AStartRunsOnceWhenReportedMadeAndNotAtAllWhenReportedFailed) {
  const CallerState& state = GetParam();
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path runs = dir.path() / "runs.txt";
  const std::u16string line = ChildLine(runs, u"append");

  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    return InState(state.set_up, [&] {
      long made = 0;
      std::map<DWORD, int> failures;
      std::string missteps;
      for (int start = 0; start < state.starts; ++start) {
        const DWORD error = StartWaitAndClose(line, missteps);
        error == 0 ? ++made : ++failures[error];
      }

      const long ran = LinesIn(runs);
      std::ostringstream codes;
      bool unexpected_code = false;
      for (const auto& [code, count] : failures) {
        codes << ' ' << count << " with " << code << ';';
        unexpected_code |= state.every_start_made || code != ERROR_TOO_MANY_OPEN_FILES;
      }
      std::ostringstream verdict;
      if (ran != made || unexpected_code) {
        verdict << "of " << state.starts << " starts " << made << " were reported made and " << ran
                << " ran; failed:" << (failures.empty() ? " none" : codes.str()) << '\n';
      }
      return verdict.str() + missteps;
    });
  });
}

INSTANTIATE_TEST_SUITE_P(
    Sigchld, CallerStateTest,
    ::testing::ValuesIn(AlsoWithChildEndingFirst({
        {"Default", [] { return WithSigchld(SIG_DFL, 0); }, true},
        {"Ignored", [] { return WithSigchld(SIG_IGN, 0); }, true},
        {"NoChildWait", [] { return WithSigchld(SIG_DFL, SA_NOCLDWAIT); }, true},
        {"HandlerReapsEveryChild", [] { return WithSigchld(ReapEveryChild, SA_RESTART); }, true},
        {"ThreadWaitsForAnyChild", WithWaitingThread, true},
    })),
    CaseName());

INSTANTIATE_TEST_SUITE_P(Resources, CallerStateTest,
                         ::testing::ValuesIn(AlsoWithChildEndingFirst({
                             // A sandbox or a container with no /dev/null.
                             {"NoDevNull", [] { return WithEmptied("/dev"); }, true},
                             {"NoStandardStreams", WithoutStandardStreams, true},
                             // A chroot with nothing on /proc: no listing of descriptors there, nor
                             // through /dev/fd, which points into it. (Leftovers are counted
                             // through /proc, so the undo matters.)
                             {"NoProc", [] { return WithEmptied("/proc"); }, true},
                             {"NoFreeDescriptor", [] { return WithFreeDescriptors(0); }, false},
                             {"OneFreeDescriptor", [] { return WithFreeDescriptors(1); }, false},
                             {"TwoFreeDescriptors", [] { return WithFreeDescriptors(2); }, false},
                         })),
                         CaseName());

// Starts refused before or at the program's exec: each must leave nothing.
struct FailedStart {
  const char* name;
  std::function<std::u16string(const std::filesystem::path& dir)> command_line;
  std::function<MadeState()> set_up;
  DWORD error;
};

void PrintTo(const FailedStart& start, std::ostream* out) { *out << start.name; }

class FailedStartTest : public ::testing::TestWithParam<FailedStart> {};

TEST_P(FailedStartTest, RunsNothingAndLeavesNothing) {
  const FailedStart& start = GetParam();
  const ScratchDirectory dir("failed-start");
  std::ofstream(dir.path() / "text") << "just text\n";
  std::filesystem::permissions(dir.path() / "text", std::filesystem::perms::owner_all);
  const std::u16string line = start.command_line(dir.path());

  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    return InState(start.set_up, [&] {
      std::string verdict;
      const DWORD error = StartWaitAndClose(line, verdict);
      if (error != start.error) {
        verdict += "the start gave " + std::to_string(error) + ", not " +
                   std::to_string(start.error) + "\n";
      }
      if (const long ran = LinesIn(dir.path() / "runs.txt"); ran != 0) {
        verdict += "the program ran " + std::to_string(ran) + " times\n";
      }
      return verdict;
    });
  });
}

INSTANTIATE_TEST_SUITE_P(
    Exec, FailedStartTest,
    ::testing::Values(
        FailedStart{
            "MissingProgram",
            [](const std::filesystem::path& dir) { return ToUtf16((dir / "missing").string()); },
            [] { return MadeState{}; }, ERROR_FILE_NOT_FOUND},
        FailedStart{
            "FileThatIsNoProgram",
            [](const std::filesystem::path& dir) { return ToUtf16((dir / "text").string()); },
            [] { return MadeState{}; }, ERROR_BAD_EXE_FORMAT},
        FailedStart{
            "FullDescriptorTable",
            [](const std::filesystem::path& dir) { return ChildLine(dir / "runs.txt", u"append"); },
            [] { return WithFreeDescriptors(0); }, ERROR_TOO_MANY_OPEN_FILES},
        // As when RLIMIT_NPROC is spent, which root would pass by.
        FailedStart{
            "NoProcessLeft",
            [](const std::filesystem::path& dir) { return ChildLine(dir / "runs.txt", u"append"); },
            [] { return WithCallsFailing(ProcessMakingCalls(), EAGAIN); }, ERROR_NOT_ENOUGH_MEMORY},
        // A limit of 3 with the standard streams closed: the handles' pipe
        // comes at 0 and 1, and no number above 2 is to be had.
        FailedStart{
            "NoDescriptorAboveTheStandardStreams",
            [](const std::filesystem::path& dir) { return ChildLine(dir / "runs.txt", u"append"); },
            [] {
              return Together({WithoutStandardStreams, [] { return WithSoftLimit(3); }});
            },
            ERROR_TOO_MANY_OPEN_FILES}),
    CaseName());

// Handle inheritance is off: not even a descriptor the caller keeps beyond
// its own soft limit, where a search bounded by that limit would not look,
// reaches the child; nor when the table is so full that the descriptors
// cannot be listed before the start. A start may then fail for want of a
// descriptor, but one that is made must still keep that one from the child.
struct BeyondTheLimit {
  const char* name;
  std::function<MadeState()> set_up;
};

void PrintTo(const BeyondTheLimit& row, std::ostream* out) { *out << row.name; }

class BeyondTheSoftLimitTest : public ::testing::TestWithParam<BeyondTheLimit> {};

TEST_P(BeyondTheSoftLimitTest, NoDescriptorReachesTheChild) {
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path report = dir.path() / "fds.txt";
  const std::u16string line = ChildLine(report, u"fds");

  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const int fd = open("/", O_RDONLY | O_DIRECTORY);
    if (fd < 0 || dup2(fd, 100) != 100) {
      return std::string(kSkipped) + Errno("dup2 to 100");
    }
    close(fd);
    const MadeState state = GetParam().set_up();
    if (!state.refused.empty()) {
      return std::string(kSkipped) + state.refused;
    }
    std::string verdict;
    const DWORD error = StartWaitAndClose(line, verdict);
    // Read while the state lasts: a filter's calls fail once its listener is gone.
    const bool ran = std::filesystem::exists(report);
    const std::string inherited = Contents(report);
    state.undo();
    close(100);
    if (error == ERROR_TOO_MANY_OPEN_FILES) {
      return verdict;
    }
    if (error != 0) {
      return verdict + "the start failed with " + std::to_string(error);
    }
    if (!ran) {
      return verdict + "the child never ran";
    }
    return inherited.empty() ? verdict : verdict + "the child got descriptors:\n" + inherited;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Limits, BeyondTheSoftLimitTest,
    ::testing::Values(BeyondTheLimit{"LimitLowered", [] { return WithSoftLimit(64); }},
                      BeyondTheLimit{"TwoFree", [] { return WithFreeDescriptors(2); }},
                      BeyondTheLimit{"ThreeFree", [] { return WithFreeDescriptors(3); }},
                      // No listing for want of descriptors is no licence to
                      // sweep only up to the limit.
                      BeyondTheLimit{
                          "LimitLoweredListingRefused",
                          [] {
                            return Together({[] { return WithSoftLimit(64); }, WithListingRefused});
                          }}),
    CaseName());

// Two threads start children while a descriptor beyond the lowered soft
// limit stays open and the table has a few slots left: one thread's listing
// may find the table full while the other holds the last slots for its own
// start, which it then gives back. No child may get that descriptor.
class LastFreeSlotsTest : public ::testing::TestWithParam<int> {};

TEST_P(LastFreeSlotsTest, NoChildGetsTheDescriptorBeyondTheLimit) {
  constexpr int kBeyond = 1000;
  const ScratchDirectory dir("caller-state");
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const int fd = open("/", O_RDONLY | O_DIRECTORY);
    if (fd < 0 || dup2(fd, kBeyond) != kBeyond) {
      return std::string(kSkipped) + Errno("dup2 to 1000");
    }
    close(fd);
    const MadeState state = WithFreeDescriptors(GetParam());
    if (!state.refused.empty()) {
      return std::string(kSkipped) + state.refused;
    }
    std::mutex mutex;
    std::string verdict;
    const auto starter = [&](const std::string& name) {
      const std::filesystem::path report = dir.path() / (name + ".txt");
      const std::u16string line = ChildLine(report, u"fds");
      std::string missteps;
      for (int start = 0; start < kStarts; ++start) {
        std::error_code ignored;
        std::filesystem::remove(report, ignored);
        if (StartWaitAndClose(line, missteps) != 0) {
          continue;
        }
        // The other thread may hold the last slots for a moment.
        std::string inherited;
        for (std::ifstream in; !in.is_open(); std::this_thread::yield()) {
          in.open(report, std::ios::binary);
          inherited = std::string(std::istreambuf_iterator<char>(in), {});
        }
        if (!inherited.empty()) {
          missteps += "a child got descriptors:\n" + inherited;
        }
      }
      const std::lock_guard<std::mutex> lock(mutex);
      verdict += missteps;
    };
    std::thread other(starter, "other");
    starter("first");
    other.join();
    state.undo();
    close(kBeyond);
    return verdict;
  });
}

INSTANTIATE_TEST_SUITE_P(Limits, LastFreeSlotsTest, ::testing::Values(2, 4, 5),
                         [](const ::testing::TestParamInfo<int>& row) {
                           return std::to_string(row.param) + "Free";
                         });

// A thread may keep a descriptor table of its own (unshare(CLONE_FILES)),
// which its children copy rather than the process's: nothing that thread
// holds without close-on-exec reaches them, at any number.
TEST(OwnDescriptorTableTest, NoDescriptorOfTheStartingThreadReachesTheChild) {
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path report = dir.path() / "fds.txt";
  const std::u16string line = ChildLine(report, u"fds");
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    std::string verdict;
    std::thread starter([&] {
      if (unshare(CLONE_FILES) != 0) {
        verdict = std::string(kSkipped) + Errno("unshare(CLONE_FILES)");
        return;
      }
      // In this thread's table only; they go with it.
      for (const int fd : {100, 1000}) {
        if (const MadeState state = WithInheritable(fd); !state.refused.empty()) {
          verdict = std::string(kSkipped) + state.refused;
          return;
        }
      }
      if (const DWORD error = StartWaitAndClose(line, verdict); error != 0) {
        verdict += "the start failed with " + std::to_string(error) + "\n";
      } else if (const std::string inherited = Contents(report); !inherited.empty()) {
        verdict += "the child got descriptors:\n" + inherited;
      }
    });
    starter.join();
    return verdict;
  });
}

// Where no listing can be read (no /proc, to which /dev/fd points too), the
// child closes every number up to the soft limit: the first above the
// standard streams and the last below the limit are among them. What lies
// beyond the limit no sweep without a listing can find, so the fresh
// process first closes what it inherited there.
constexpr int kLimit = 64;

TEST(UnlistedSweepTest, ClosesEveryNumberBelowTheLimit) {
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path report = dir.path() / "fds.txt";
  const std::u16string line = ChildLine(report, u"fds");
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    std::vector<int> beyond;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      if (const int fd = std::stoi(entry.path().filename().string()); fd >= kLimit) {
        beyond.push_back(fd);
      }
    }
    for (const int fd : beyond) {
      close(fd);
    }
    return InState(
        [] {
          return Together({[] { return WithSoftLimit(kLimit); },
                           [] { return WithInheritable(STDERR_FILENO + 1); },
                           [] { return WithInheritable(kLimit - 1); },
                           [] { return WithEmptied("/proc"); }});
        },
        [&] {
          std::string verdict;
          if (const DWORD error = StartWaitAndClose(line, verdict); error != 0) {
            return verdict + "the start failed with " + std::to_string(error) + "\n";
          }
          const std::string inherited = Contents(report);
          return inherited.empty() ? verdict : verdict + "the child got descriptors:\n" + inherited;
        });
  });
}

// What kind of descriptor a start's process handle is: a process
// descriptor (anon_inode:) where the system makes them, else a pipe.
std::string WhatHoldsAChild() {
  std::u16string line = u"/bin/true";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                     &pi) == FALSE) {
    return "no child: the start failed with " + std::to_string(GetLastError());
  }
  const std::string link =
      "/proc/self/fd/" + std::to_string(reinterpret_cast<std::intptr_t>(pi.hProcess));
  std::error_code error;
  const std::string target = std::filesystem::read_symlink(link, error).string();
  const std::string held = target.substr(0, target.find('['));
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return held;
}

// A process-count limit refuses the start: it fails with 8 on every means,
// runs nothing, and touches no descriptor that it did not make. The kernel
// writes the number of a process descriptor before it refuses the child,
// and then takes the descriptor back; meanwhile another thread of the
// caller's keeps opening descriptors, which may be given that number. Once
// the limit is gone, children are held as they were before it: a refusal
// for want of processes says nothing of the system's process descriptors.
TEST(ProcessLimitTest, ARefusedStartFailsWith8AndTouchesNoOtherDescriptor) {
  constexpr int kRefusedStarts = 1000;
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path runs = dir.path() / "runs.txt";
  const std::u16string line = ChildLine(runs, u"append");
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const std::optional<long> descriptors = OpenHandleCount();
    std::atomic<bool> stop{false};
    std::atomic<long> closed_under_it{0};
    std::thread opener([&] {
      while (!stop) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && close(fd) != 0 && errno == EBADF) {
          ++closed_under_it;
        }
      }
    });
    const std::string held_before = WhatHoldsAChild();
    const MadeState limit = WithNoTaskLeft();
    std::map<DWORD, int> results;
    std::string verdict;
    if (limit.refused.empty()) {
      for (int start = 0; start < kRefusedStarts; ++start) {
        ++results[StartWaitAndClose(line, verdict)];
      }
      limit.undo();
    }
    if (const std::string held_after = WhatHoldsAChild(); held_after != held_before) {
      verdict += "a child was held by " + held_before + " before the refusals, and by " +
                 held_after + " after them\n";
    }
    stop = true;
    opener.join();
    if (!limit.refused.empty()) {
      return std::string(kSkipped) + limit.refused;
    }
    for (const auto& [code, count] : results) {
      if (code != ERROR_NOT_ENOUGH_MEMORY) {
        verdict += std::to_string(count) + " starts gave " + std::to_string(code) + ", not 8\n";
      }
    }
    if (closed_under_it != 0) {
      verdict += "another thread's descriptor was closed under it " +
                 std::to_string(closed_under_it.load()) + " times\n";
    }
    if (const long ran = LinesIn(runs); ran != 0) {
      verdict += "the program ran " + std::to_string(ran) + " times\n";
    }
    return verdict + Leftovers(descriptors);
  });
}

// A start that cannot allocate what it needs fails as Windows fails it, with
// ERROR_NOT_ENOUGH_MEMORY, and, like any failed start, leaves nothing behind.
// Each allocation of the start fails in turn, until one start needs no more.
TEST(OutOfMemoryTest, EachFailedAllocationFailsTheStartAndLeavesNothing) {
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path runs = dir.path() / "runs.txt";
  const std::u16string command_line = ChildLine(runs, u"append");

  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const std::optional<long> descriptors = OpenHandleCount();
    std::string verdict;
    long made = 0;
    for (long allocation = 0;; ++allocation) {
      std::u16string line = command_line;
      STARTUPINFOW si{};
      si.cb = sizeof(si);
      PROCESS_INFORMATION pi{};
      BOOL started = FALSE;
      bool threw = false;
      allocations_left = allocation;
      try {
        started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &si, &pi);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      const bool every_allocation_made = allocations_left.exchange(-1) >= 0;
      const std::string at = "allocation " + std::to_string(allocation) + ": ";
      if (threw) {
        verdict += at + "CreateProcessW threw std::bad_alloc\n";
      } else if (started == FALSE && GetLastError() != ERROR_NOT_ENOUGH_MEMORY) {
        verdict += at + "the start failed with " + std::to_string(GetLastError()) + "\n";
      } else if (started != FALSE) {
        ++made;
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
      }
      if (const std::string left = Leftovers(descriptors); !left.empty()) {
        verdict += at + left;
      }
      if (every_allocation_made) {
        break;
      }
    }
    if (const long ran = LinesIn(runs); ran != made) {
      verdict += std::to_string(made) + " starts were made and " + std::to_string(ran) + " ran\n";
    }
    return verdict;
  });
}

// The process in which a handler of the caller's last ran.
std::atomic<pid_t> handled_in{0};

void RecordWhereHandled(int /*signal*/) { handled_in = getpid(); }

// A signal sent to the child before its exec, as a terminal's interrupt
// reaches the whole process group, finds it still holding the caller's
// handlers: none of them may run there, in memory the child shares with the
// caller. The child is held at its first look at a signal's disposition,
// which only it makes, and signalled there, once.
TEST(SignalDuringStartTest, NoHandlerOfTheCallersRunsInTheChild) {
  EXPECT_HOLDS_IN_FRESH_PROCESS([] {
    struct sigaction record {};
    record.sa_handler = RecordWhereHandled;
    sigemptyset(&record.sa_mask);
    if (sigaction(SIGUSR1, &record, nullptr) != 0) {
      return std::string(kSkipped) + Errno("sigaction");
    }
    // Each child once, as only it looks at a disposition without changing it.
    auto seen = std::make_shared<std::vector<pid_t>>();
    // rt_sigaction(SIGHUP, NULL, ...): a look, not a change.
    const MadeState held = WithNoticedCalls(
        {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigaction, 0, 7),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SIGHUP, 0, 5),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1]) + 4),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        },
        [seen](const seccomp_notif& notice) {
          const auto pid = static_cast<pid_t>(notice.pid);
          if (std::find(seen->begin(), seen->end(), pid) == seen->end()) {
            seen->push_back(pid);
            kill(pid, SIGUSR1);
          }
          return 0;
        });
    if (!held.refused.empty()) {
      return std::string(kSkipped) + held.refused;
    }
    // The child may die of the signal before its exec: that start ran
    // nothing of the program's, and whether it is reported made is the
    // kernel's race, so only the handler's whereabouts are judged.
    std::string verdict;
    StartWaitAndClose(u"/bin/true", verdict);
    held.undo();
    if (seen->empty()) {
      return "the child was never held before its exec\n" + verdict;
    }
    if (handled_in != 0 && handled_in != getpid()) {
      verdict += "a handler of the caller's ran in process " + std::to_string(handled_in.load()) +
                 ", not in the caller\n";
    }
    return verdict;
  });
}

// Whether a vfork child's writes reach this process, as they do wherever
// the system lends the child its memory; an emulator that makes vfork a
// fork (qemu's user mode, valgrind) gives the child a copy.
bool VforkLendsMemory() {
  volatile bool written = false;
  const pid_t pid = vfork();  // NOLINT: lent memory is what is probed
  if (pid == 0) {
    written = true;
    _exit(0);
  }
  RetryOnInterrupt([&] { return waitpid(pid, nullptr, 0); });
  return written;
}

// Another thread of the caller's forks children of its own, which live on
// after each start: none of them may hold a start up. Should one do so, the
// start never returns, and CTest's time limit ends the case. Only lent
// memory keeps that promise: where the child's memory is copied, its
// failed exec comes back through a pipe, which such a copy holds open.
TEST(ConcurrentForkTest, ChildrenForkedByAnotherThreadHoldNoStartUp) {
  constexpr int kForkingStarts = 100;
  if (!VforkLendsMemory()) {
    GTEST_SKIP() << "vfork copies memory here, and a start then waits for another thread's forks";
  }
  EXPECT_HOLDS_IN_FRESH_PROCESS([] {
    const std::optional<long> descriptors = OpenHandleCount();
    std::mutex mutex;
    std::condition_variable changed;
    int begun = 0;
    bool done = false;
    std::thread forker([&] {
      std::vector<pid_t> workers;
      std::unique_lock<std::mutex> lock(mutex);
      for (int seen = 0; !done; seen = begun) {
        changed.wait(lock, [&] { return done || begun != seen; });
        lock.unlock();
        // Two forks for each start, made while it is under way.
        for (int fork_at = 0; fork_at < 2; ++fork_at) {
          const pid_t worker = fork();
          if (worker == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            pause();
            _exit(0);
          }
          if (worker > 0) {
            workers.push_back(worker);
          }
        }
        lock.lock();
      }
      lock.unlock();
      for (const pid_t worker : workers) {
        kill(worker, SIGKILL);
        waitpid(worker, nullptr, 0);
      }
    });

    std::string verdict;
    int made = 0;
    for (int start = 0; start < kForkingStarts; ++start) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        ++begun;
      }
      changed.notify_one();
      made += StartWaitAndClose(u"/bin/true", verdict) == 0 ? 1 : 0;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    changed.notify_one();
    forker.join();
    if (made != kForkingStarts) {
      verdict += std::to_string(kForkingStarts - made) + " starts failed\n";
    }
    return verdict + Leftovers(descriptors);
  });
}

// Another thread of the caller's spawns programs of its own while starts
// are under way: whatever a start holds open for the while, it holds
// close-on-exec, so those programs get what they would get without it.
TEST(ConcurrentSpawnTest, ProgramsSpawnedByAnotherThreadGetNothingOfAStart) {
  constexpr int kSpawns = 200;
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path report = dir.path() / "fds.txt";
  const std::string child = std::filesystem::absolute(LocalProgram("test_child")).string();
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const auto spawned_fds = [&] {
      std::error_code ignored;
      std::filesystem::remove(report, ignored);
      const std::string report_path = report.string();
      std::vector<char*> argv{const_cast<char*>(child.c_str()),
                              const_cast<char*>(report_path.c_str()), const_cast<char*>("fds"),
                              nullptr};
      pid_t pid = -1;
      if (posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return std::string("posix_spawn failed\n");
      }
      RetryOnInterrupt([&] { return waitpid(pid, nullptr, 0); });
      return Contents(report);
    };
    const std::string alone = spawned_fds();
    std::atomic<bool> done{false};
    std::string verdict;
    std::thread spawner([&] {
      for (int spawn = 0; spawn < kSpawns; ++spawn) {
        if (const std::string got = spawned_fds(); got != alone) {
          verdict += "a spawned program got descriptors:\n" + got + "rather than:\n" + alone;
          break;
        }
      }
      done = true;
    });
    std::string missteps;
    // Failing starts too: they hold what reports a failed exec.
    for (int start = 0; !done; ++start) {
      StartWaitAndClose(start % 2 == 0 ? u"/bin/true" : u"/no/such/program", missteps);
    }
    spawner.join();
    return verdict + missteps;
  });
}

// A cancelled thread unwinds through the stand-in's wait. AddressSanitizer's
// runtime (GCC 12's) then checks its own locals against the stack that the
// unwound frames left poisoned, and aborts on its own check: the lanes
// without it run these cases.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnwindsCancelledThreads = false;
#else
constexpr bool kUnwindsCancelledThreads = true;
#endif

// A thread that starts children, waits for them and closes their handles
// until it is cancelled, by itself before its first start or by another
// thread at any moment. Cancellation is on only across the start, the wait
// and the closes, so what the thread has recorded is always up to date when
// it ends.
struct StartingThread {
  std::u16string line;
  bool cancel_itself = false;
  long made = 0;
  long failed = 0;
  bool holds_handles = false;  // a made start not yet waited for and closed
  PROCESS_INFORMATION pi{};
};

void* StartUntilCancelled(void* argument) {
  auto& run = *static_cast<StartingThread*>(argument);
  int ignored = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
  if (run.cancel_itself) {
    pthread_cancel(pthread_self());
  }
  // Bounded, should the wait never act on a pending cancellation.
  for (int start = 0; start < 1000; ++start) {
    std::u16string line = run.line;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &ignored);
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &si, &pi);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
    if (started == FALSE) {
      ++run.failed;
      continue;
    }
    ++run.made;
    run.pi = pi;
    run.holds_handles = true;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &ignored);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    run.holds_handles = false;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
  }
  return nullptr;
}

// Runs the thread until it is cancelled (after delay, when another thread
// cancels it), then checks what it left: handles still held must still
// wait and close, and every failure is one. Adds its made starts to made.
std::string CancelledStarts(StartingThread& run, std::chrono::microseconds delay, long& made) {
  pthread_t thread{};
  if (pthread_create(&thread, nullptr, StartUntilCancelled, &run) != 0) {
    return "pthread_create failed\n";
  }
  if (!run.cancel_itself) {
    std::this_thread::sleep_for(delay);
    pthread_cancel(thread);
  }
  void* result = nullptr;
  pthread_join(thread, &result);
  std::string verdict;
  if (result != PTHREAD_CANCELED) {
    verdict += "the thread was never cancelled\n";
  }
  if (run.failed != 0) {
    verdict += std::to_string(run.failed) + " starts failed\n";
  }
  if (run.holds_handles) {
    if (WaitForSingleObject(run.pi.hProcess, INFINITE) != WAIT_OBJECT_0) {
      verdict += "a wait after the cancelled one failed\n";
    }
    if (CloseHandle(run.pi.hProcess) == FALSE || CloseHandle(run.pi.hThread) == FALSE) {
      verdict += "a close after the cancelled wait failed\n";
    }
  }
  made += run.made;
  return verdict;
}

// A start is no cancellation point: it returns, with the right answer, to a
// thread whose cancellation is pending, and nothing of it acts on the
// cancellation, in the caller or in the child. The wait may, and a
// cancelled wait leaves both handles to be waited on and closed.
TEST(CancellationTest, APendingCancellationLetsTheStartReturnAndTheHandlesLive) {
  if (!kUnwindsCancelledThreads) {
    GTEST_SKIP() << "AddressSanitizer cannot unwind a cancelled thread";
  }
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path runs = dir.path() / "runs.txt";
  StartingThread run{ChildLine(runs, u"append"), true};
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const std::optional<long> descriptors = OpenHandleCount();
    long made = 0;
    std::string verdict = CancelledStarts(run, {}, made);
    if (made != 1 || !run.holds_handles) {
      verdict += "the start made " + std::to_string(made) + " children before the wait\n";
    }
    if (const long ran = LinesIn(runs); ran != made) {
      verdict += std::to_string(made) + " starts were made and " + std::to_string(ran) + " ran\n";
    }
    return verdict + Leftovers(descriptors);
  });
}

// Nor is a close, as CloseHandle on Windows always returns: with a
// cancellation pending, both handles close and no descriptor stays open.
TEST(CancellationTest, APendingCancellationLetsTheClosesReturn) {
  if (!kUnwindsCancelledThreads) {
    GTEST_SKIP() << "AddressSanitizer cannot unwind a cancelled thread";
  }
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path runs = dir.path() / "runs.txt";
  StartingThread run{ChildLine(runs, u"append")};
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const std::optional<long> descriptors = OpenHandleCount();
    std::u16string line = run.line;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                       &run.pi) == FALSE ||
        WaitForSingleObject(run.pi.hProcess, INFINITE) != WAIT_OBJECT_0) {
      return std::string("the start or its wait failed\n");
    }
    run.holds_handles = true;
    const auto close_both = [](void* argument) -> void* {
      auto& closing = *static_cast<StartingThread*>(argument);
      pthread_cancel(pthread_self());
      CloseHandle(closing.pi.hProcess);
      CloseHandle(closing.pi.hThread);
      closing.holds_handles = false;
      return nullptr;
    };
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, close_both, &run) != 0) {
      return std::string("pthread_create failed\n");
    }
    pthread_join(thread, nullptr);
    std::string verdict = run.holds_handles ? "a close acted on the cancellation\n" : "";
    return verdict + Leftovers(descriptors);
  });
}

TEST(CancellationTest, ACancellationAtAnyMomentLosesNoStart) {
  if (!kUnwindsCancelledThreads) {
    GTEST_SKIP() << "AddressSanitizer cannot unwind a cancelled thread";
  }
  constexpr int kCancellations = 40;
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path runs = dir.path() / "runs.txt";
  const std::u16string line = ChildLine(runs, u"append");
  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const std::optional<long> descriptors = OpenHandleCount();
    std::mt19937 random(4711);
    std::uniform_int_distribution<int> delay_us(0, 3000);  // about two starts
    std::string verdict;
    long made = 0;
    for (int cancellation = 0; cancellation < kCancellations; ++cancellation) {
      StartingThread run{line};
      verdict += CancelledStarts(run, std::chrono::microseconds(delay_us(random)), made);
    }
    if (const long ran = LinesIn(runs); ran != made) {
      verdict += std::to_string(made) + " starts were made and " + std::to_string(ran) + " ran\n";
    }
    return verdict + Leftovers(descriptors);
  });
}

}  // namespace
