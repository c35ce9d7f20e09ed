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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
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

// A sandbox or a container with no /dev/null: a private mount namespace with
// an empty /dev.
MadeState WithoutDevNull() {
  if (unshare(CLONE_NEWNS) != 0) {
    return Refused("unshare(CLONE_NEWNS)");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Refused("mount / private");
  }
  if (mount("none", "/dev", "tmpfs", 0, nullptr) != 0) {
    return Refused("mount tmpfs on /dev");
  }
  return {};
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

// Makes every pidfd_open of the calling thread wait until the process it
// names has ended, as when the caller loses the processor just after a start
// for as long as the child runs: whatever the stand-in does between the start
// and its handles then meets a child that ran to its end, and one that a
// caller's SIGCHLD disposition or waiter may already have reaped. Where the
// stand-in holds children by pid, or the kernel already refuses pidfd_open
// (the fallback's filter, whose refusal takes precedence), nothing is held
// and the state is the same as without.
MadeState WithChildEndingFirst() {
  int stop[2];
  if (pipe2(stop, O_CLOEXEC) != 0) {
    return Refused("pipe");
  }
  auto listener = std::make_shared<std::promise<int>>();
  auto supervisor = std::make_shared<std::thread>(
      [stop_fd = stop[0], listening = listener->get_future()]() mutable {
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
          // Waits without reaping, and without a descriptor, which a full table
          // would refuse: returns once the child has ended or been reaped.
          siginfo_t ended{};
          RetryOnInterrupt([&] {
            return waitid(P_PID, static_cast<id_t>(notice.data.args[0]), &ended, WEXITED | WNOWAIT);
          });
          seccomp_notif_resp go_on{};
          go_on.id = notice.id;
          go_on.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
          ioctl(notices, SECCOMP_IOCTL_NOTIF_SEND, &go_on);
        }
      });

  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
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

// Failure messages name the row, not its bytes.
void PrintTo(const CallerState& state, std::ostream* out) { *out << state.name; }

class CallerStateTest : public ::testing::TestWithParam<CallerState> {};

TEST_P(CallerStateTest, AStartRunsOnceWhenReportedMadeAndNotAtAllWhenReportedFailed) {
  const CallerState& state = GetParam();
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path runs = dir.path() / "runs.txt";
  const std::u16string line = ChildLine(runs, u"append");

  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const std::optional<long> descriptors = OpenHandleCount();
    const MadeState setup = state.set_up();
    if (!setup.refused.empty()) {
      return std::string(kSkipped) + setup.refused;
    }
    long made = 0;
    std::map<DWORD, int> failures;
    std::string missteps;
    for (int start = 0; start < state.starts; ++start) {
      const DWORD error = StartWaitAndClose(line, missteps);
      error == 0 ? ++made : ++failures[error];
    }
    setup.undo();

    std::string verdict;
    const long ran = LinesIn(runs);
    std::string codes;
    bool unexpected_code = false;
    for (const auto& [code, count] : failures) {
      codes += " " + std::to_string(count) + " with " + std::to_string(code) + ";";
      unexpected_code |= state.every_start_made || code != ERROR_TOO_MANY_OPEN_FILES;
    }
    if (ran != made || unexpected_code) {
      verdict += "of " + std::to_string(state.starts) + " starts " + std::to_string(made) +
                 " were reported made and " + std::to_string(ran) +
                 " ran; failed:" + (codes.empty() ? " none" : codes) + "\n";
    }
    return verdict + missteps + Leftovers(descriptors);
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
                             {"NoDevNull", WithoutDevNull, true},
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
    const std::optional<long> descriptors = OpenHandleCount();
    const MadeState setup = start.set_up();
    if (!setup.refused.empty()) {
      return std::string(kSkipped) + setup.refused;
    }
    std::string verdict;
    const DWORD error = StartWaitAndClose(line, verdict);
    setup.undo();
    if (error != start.error) {
      verdict +=
          "the start gave " + std::to_string(error) + ", not " + std::to_string(start.error) + "\n";
    }
    if (const long ran = LinesIn(dir.path() / "runs.txt"); ran != 0) {
      verdict += "the program ran " + std::to_string(ran) + " times\n";
    }
    return verdict + Leftovers(descriptors);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Exec, FailedStartTest,
    ::testing::Values(FailedStart{"MissingProgram",
                                  [](const std::filesystem::path& dir) {
                                    return ToUtf16((dir / "missing").string());
                                  },
                                  [] { return MadeState{}; }, ERROR_FILE_NOT_FOUND},
                      FailedStart{"FileThatIsNoProgram",
                                  [](const std::filesystem::path& dir) {
                                    return ToUtf16((dir / "text").string());
                                  },
                                  [] { return MadeState{}; }, ERROR_BAD_EXE_FORMAT},
                      FailedStart{"FullDescriptorTable",
                                  [](const std::filesystem::path& dir) {
                                    return ChildLine(dir / "runs.txt", u"append");
                                  },
                                  [] { return WithFreeDescriptors(0); },
                                  ERROR_TOO_MANY_OPEN_FILES}),
    CaseName());

// Handle inheritance is off: not even a descriptor the caller keeps beyond
// its own soft limit, where a search bounded by that limit would not look,
// reaches the child.
TEST(ChildDescriptorsTest, NoneAboveTheSoftLimitReachesTheChild) {
  const ScratchDirectory dir("caller-state");
  const std::filesystem::path report = dir.path() / "fds.txt";
  const std::u16string line = ChildLine(report, u"fds");

  EXPECT_HOLDS_IN_FRESH_PROCESS([&] {
    const int fd = open("/", O_RDONLY | O_DIRECTORY);
    if (fd < 0 || dup2(fd, 100) != 100) {
      return std::string(kSkipped) + Errno("dup2 to 100");
    }
    close(fd);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      return std::string(kSkipped) + Errno("setrlimit");
    }
    std::string verdict;
    if (const DWORD error = StartWaitAndClose(line, verdict); error != 0) {
      return "the start failed with " + std::to_string(error);
    }
    close(100);
    const std::string inherited = Contents(report);
    return inherited.empty() ? verdict : verdict + "the child got descriptors:\n" + inherited;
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
