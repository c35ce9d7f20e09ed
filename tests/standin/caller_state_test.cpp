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
#include <sched.h>
#include <signal.h>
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
#include <condition_variable>
#include <cstddef>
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
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "case_name.h"
#include "fresh_process.h"
#include "local_program.h"
#include "open_handles.h"
#include "process_calls.h"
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
// made. The state's undo ends that thread.
MadeState WithNoticedCalls(std::vector<sock_filter> filter,
                           std::function<void(const seccomp_notif&)> on_notice) {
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
          on_notice(notice);
          seccomp_notif_resp go_on{};
          go_on.id = notice.id;
          go_on.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
          ioctl(notices, SECCOMP_IOCTL_NOTIF_SEND, &go_on);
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
  return WithNoticedCalls(
      {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      },
      [](const seccomp_notif& notice) {
        // Waits without reaping, and without a descriptor, which a full table
        // would refuse: returns once the child has ended or been reaped.
        siginfo_t ended{};
        RetryOnInterrupt([&] {
          return waitid(P_PID, static_cast<id_t>(notice.data.args[0]), &ended, WEXITED | WNOWAIT);
        });
      });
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
    held.set_up = [state = states[at].set_up] {
      MadeState hold = WithChildEndingFirst();
      if (!hold.refused.empty()) {
        return hold;
      }
      MadeState made = state();
      if (!made.refused.empty()) {
        hold.undo();
        return made;
      }
      return MadeState{"", [hold, made] {
                         made.undo();
                         hold.undo();
                       }};
    };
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
            [] {
              return WithCallsFailing({SYS_clone, SYS_clone3, SYS_vfork, SYS_fork}, EAGAIN);
            },
            ERROR_NOT_ENOUGH_MEMORY}),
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
    state.undo();
    close(100);
    if (error == ERROR_TOO_MANY_OPEN_FILES) {
      return verdict;
    }
    if (error != 0) {
      return verdict + "the start failed with " + std::to_string(error);
    }
    if (!std::filesystem::exists(report)) {
      return verdict + "the child never ran";
    }
    const std::string inherited = Contents(report);
    return inherited.empty() ? verdict : verdict + "the child got descriptors:\n" + inherited;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Limits, BeyondTheSoftLimitTest,
    ::testing::Values(BeyondTheLimit{"LimitLowered", [] { return WithSoftLimit(64); }},
                      BeyondTheLimit{"TwoFree", [] { return WithFreeDescriptors(2); }},
                      BeyondTheLimit{"ThreeFree", [] { return WithFreeDescriptors(3); }}),
    CaseName());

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

// Another thread of the caller's forks children of its own, which live on
// after each start: none of them may hold a start up. Should one do so, the
// start never returns, and CTest's time limit ends the case.
TEST(ConcurrentForkTest, ChildrenForkedByAnotherThreadHoldNoStartUp) {
  constexpr int kForkingStarts = 100;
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

}  // namespace
