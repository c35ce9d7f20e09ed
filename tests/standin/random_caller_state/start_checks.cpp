#include "start_checks.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "caller_setup.h"
#include "calling_thread.h"
#include "child_report.h"
#include "process_calls.h"

namespace random_caller_state {
namespace {

std::string OutcomeText(DWORD outcome) {
  return outcome == kRuns ? "run" : "fail with " + std::to_string(outcome);
}

// The line as a message shows it: its head, with what is not printable ASCII
// written as \x{...}.
std::string Shown(const std::u16string& line) {
  std::ostringstream out;
  out << '"';
  for (std::size_t at = 0; at < line.size() && at < 200; ++at) {
    const char16_t unit = line[at];
    if (unit >= 0x20 && unit < 0x7F) {
      out << static_cast<char>(unit);
    } else {
      out << "\\x{" << std::hex << static_cast<unsigned>(unit) << std::dec << '}';
    }
  }
  out << (line.size() > 200 ? "...\"" : "\"") << " (" << line.size() << " characters)";
  return out.str();
}

std::string Listed(const std::set<int>& numbers) {
  std::string list = "[";
  for (const int number : numbers) {
    list.append(list.size() > 1 ? " " : "").append(std::to_string(number));
  }
  return list + "]";
}

// ---------------------------------------------------------------------------
// What the caller holds open, and whether it kept it

struct OpenDescriptor {
  int fd;
  dev_t device;
  ino_t inode;
  bool close_on_exec;
};

// Above the directory near 1000, and above every number a start takes while
// that is open.
constexpr int kHighestLooked = 1100;

// Looked at number by number, which needs no descriptor: the table may be full.
std::vector<OpenDescriptor> OpenDescriptors() {
  std::vector<OpenDescriptor> open;
  for (int fd = 0; fd < kHighestLooked; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    struct stat status {};
    if (flags != -1 && fstat(fd, &status) == 0) {
      open.push_back({fd, status.st_dev, status.st_ino, (flags & FD_CLOEXEC) != 0});
    }
  }
  return open;
}

bool Same(const OpenDescriptor& one, const OpenDescriptor& other) {
  return one.fd == other.fd && one.device == other.device && one.inode == other.inode &&
         one.close_on_exec == other.close_on_exec;
}

// Each of the caller's own descriptors still open, as the same file.
std::string Unkept(const std::vector<OpenDescriptor>& own) {
  std::string found;
  for (const OpenDescriptor& mine : own) {
    const int flags = fcntl(mine.fd, F_GETFD);
    struct stat status {};
    if (flags == -1 || fstat(mine.fd, &status) != 0) {
      found += "the caller's descriptor " + std::to_string(mine.fd) + " was closed\n";
    } else if (!Same(mine, {mine.fd, status.st_dev, status.st_ino, (flags & FD_CLOEXEC) != 0})) {
      found += "the caller's descriptor " + std::to_string(mine.fd) + " changed\n";
    }
  }
  return found;
}

// Unkept descriptors, and any open now that were not before.
std::string Differences(const std::vector<OpenDescriptor>& before) {
  std::string found = Unkept(before);
  for (const OpenDescriptor& now : OpenDescriptors()) {
    bool known = false;
    for (const OpenDescriptor& then : before) {
      known = known || then.fd == now.fd;
    }
    if (!known) {
      found += "descriptor " + std::to_string(now.fd) + " was left open\n";
    }
  }
  return found;
}

// Numbers a start may take: free, above the standard streams, below the limit.
long FreeNumbers(const std::vector<OpenDescriptor>& open, rlim_t limit) {
  const rlim_t end = std::min<rlim_t>(limit, kHighestLooked);
  long free = 0;
  for (rlim_t fd = STDERR_FILENO + 1; fd < end; ++fd) {
    bool taken = false;
    for (const OpenDescriptor& descriptor : open) {
      taken = taken || static_cast<rlim_t>(descriptor.fd) == fd;
    }
    free += taken ? 0 : 1;
  }
  return free;
}

// ---------------------------------------------------------------------------
// The starts

enum class Stage { kNotBegun, kStarting, kStarted, kWaiting, kDone };

struct StartRecord {
  Stage stage = Stage::kNotBegun;
  bool made = false;
  DWORD error = 0;
  pid_t pid = 0;
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  std::string process_link;  // what each handle's descriptor was, as /proc names it
  std::string thread_link;
  bool cancelled_in_wait = false;
  std::string missteps;  // what went wrong while the start ran
};

// How a message names a start: its kind, how it was drawn, and its line.
std::string Title(std::size_t at, const StartPlan& plan, const StartRecord& record) {
  std::string title = "start " + std::to_string(at) + ", " + plan.kind->name;
  title += plan.cancel_pending ? ", cancellation pending" : "";
  title += record.cancelled_in_wait ? " and acted on in the wait" : "";
  title += plan.wait_on_thread ? ", waited through hThread" : "";
  title += plan.wait_twice ? ", waited through both handles" : "";
  return title + "; line " + Shown(plan.line) + ":\n";
}

std::string Indented(const std::string& lines) {
  std::string indented;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    indented += "    " + line + "\n";
  }
  return indented;
}

// The process's state letter in /proc, or 0 where it cannot be read.
char ProcessState(pid_t pid) {
  const std::string file = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  char text[512];
  const ssize_t got = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (got <= 0) {
    return 0;
  }
  text[got] = '\0';
  const char* name_end = std::strrchr(text, ')');
  return name_end != nullptr && name_end[1] == ' ' ? name_end[2] : '\0';
}

// Whether the process has ended. One that another waiter of the caller's (a
// handler, a thread's wait(), an ignored SIGCHLD) has ended and is reaping
// may keep its pid for a moment: /proc then shows it dead or a zombie.
bool HasEnded(pid_t pid) {
  for (int look = 0; look < 100; ++look) {
    if (kill(pid, 0) != 0 && errno == ESRCH) {
      return true;
    }
    const char state = ProcessState(pid);
    if (state == 'Z' || state == 'X') {
      return true;
    }
    if (state != '\0') {
      return false;
    }
    // No descriptor was free to look through: look again in a moment.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return false;
}

bool SameMask(const sigset_t& one, const sigset_t& other) {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&one, signal) != sigismember(&other, signal)) {
      return false;
    }
  }
  return true;
}

// The wait has returned: the other handle waits too when drawn, both close,
// and the child must have ended.
void FinishMadeStart(StartRecord& record, HANDLE waited_on, DWORD waited, DWORD error,
                     bool wait_twice) {
  if (waited != WAIT_OBJECT_0) {
    record.missteps +=
        "the wait gave " + std::to_string(waited) + ", error " + std::to_string(error) + "\n";
  }
  if (wait_twice) {
    const HANDLE other = waited_on == record.process ? record.thread : record.process;
    if (WaitForSingleObject(other, INFINITE) != WAIT_OBJECT_0) {
      record.missteps += "a second wait, through the other handle, failed with " +
                         std::to_string(GetLastError()) + "\n";
    }
  }
  for (const HANDLE handle : {record.process, record.thread}) {
    if (CloseHandle(handle) == FALSE) {
      record.missteps += "a close failed with " + std::to_string(GetLastError()) + "\n";
    }
  }
  if (!HasEnded(record.pid)) {
    record.missteps += "the child was still running after its wait had returned\n";
  }
}

// The only cancellation points are the stand-in's two calls, and only for a
// start drawn with a cancellation pending; everything else runs with
// cancellation disabled. AddressSanitizer's runtime fails on the unwinding of
// a cancelled thread, whatever code it goes through, so there the wait is
// never cancellable: the start still is, and must not act on it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kWaitsMayBeCancelled = false;
#else
constexpr bool kWaitsMayBeCancelled = true;
#endif

void Cancellable(bool cancellable) {
  pthread_setcancelstate(cancellable ? PTHREAD_CANCEL_ENABLE : PTHREAD_CANCEL_DISABLE, nullptr);
}

// One start, its wait and both closes, checked as they go. `alone` says that
// no other thread opens descriptors meanwhile, so that the whole table must
// be as it was; otherwise only the caller's own are looked at.
void RunStart(const StartPlan& plan, StartRecord& record, const std::vector<OpenDescriptor>& own,
              bool alone) {
  sigset_t mask_before;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask_before);
  std::u16string line = plan.line;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION information{};
  if (plan.cancel_pending) {
    pthread_cancel(pthread_self());
  }
  record.stage = Stage::kStarting;
  Cancellable(plan.cancel_pending);
  const BOOL made = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &information);
  const DWORD error = GetLastError();
  Cancellable(false);
  record.stage = Stage::kStarted;
  record.made = made != FALSE;
  if (record.made) {
    record.pid = static_cast<pid_t>(information.dwProcessId);
    record.process = information.hProcess;
    record.thread = information.hThread;
    record.process_link =
        DescriptorLink(static_cast<int>(reinterpret_cast<std::intptr_t>(record.process)));
    record.thread_link =
        DescriptorLink(static_cast<int>(reinterpret_cast<std::intptr_t>(record.thread)));
    const HANDLE waited_on = plan.wait_on_thread ? record.thread : record.process;
    record.stage = Stage::kWaiting;
    Cancellable(plan.cancel_pending && kWaitsMayBeCancelled);
    const DWORD waited = WaitForSingleObject(waited_on, INFINITE);
    const DWORD wait_error = GetLastError();
    Cancellable(false);
    FinishMadeStart(record, waited_on, waited, wait_error, plan.wait_twice);
  } else {
    record.error = error;
  }
  sigset_t mask_after;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask_after);
  if (!SameMask(mask_before, mask_after)) {
    record.missteps += "the starting thread's signal mask changed\n";
  }
  record.missteps += alone ? Differences(own) : Unkept(own);
  record.stage = Stage::kDone;
}

// A thread's share of the starts, and how far it got.
struct Starter {
  Starter(const std::vector<StartPlan>& its_plans, std::vector<StartRecord>& its_records,
          const std::vector<OpenDescriptor>& caller_own)
      : plans(&its_plans), records(&its_records), own(&caller_own) {}

  const std::vector<StartPlan>* plans;
  std::vector<StartRecord>* records;
  const std::vector<OpenDescriptor>* own;
  bool alone = false;
  ProcessLimit limit = ProcessLimit::kNone;  // reached by the thread itself, before its starts
  const PidsLimit* pids = nullptr;
  const Sandbox* sandbox = nullptr;             // entered by the thread itself when its start comes
  bool process_sandboxed = false;               // its filter binds every thread already
  std::optional<std::size_t> lift_pressure_at;  // lifted by the thread before this start
  std::size_t next = 0;
  std::string trouble;
};

void* RunStarts(void* job) {
  Cancellable(false);
  Starter& starter = *static_cast<Starter*>(job);
  if (starter.limit == ProcessLimit::kThreadFiltered) {
    starter.trouble = RefuseNewProcesses();
  } else if (starter.limit == ProcessLimit::kPidsGroup) {
    starter.trouble = ReachPidsLimit(*starter.pids);
  }
  // A filter of a thread's own binds no thread that it did not make: one
  // that goes on after another was ended by a cancellation enters it anew.
  bool sandboxed = starter.sandbox == nullptr || starter.process_sandboxed;
  for (; starter.trouble.empty() && starter.next < starter.plans->size(); ++starter.next) {
    if (starter.lift_pressure_at && starter.next >= *starter.lift_pressure_at) {
      starter.lift_pressure_at.reset();
      starter.trouble = LiftPressure();
      if (!starter.trouble.empty()) {
        break;
      }
    }
    if (!sandboxed && starter.next >= starter.sandbox->after) {
      sandboxed = true;
      starter.process_sandboxed = starter.sandbox->scope == FilterScope::kProcess;
      starter.trouble = EnterSandbox(*starter.sandbox);
      if (!starter.trouble.empty()) {
        break;
      }
    }
    RunStart((*starter.plans)[starter.next], (*starter.records)[starter.next], *starter.own,
             starter.alone);
  }
  return nullptr;
}

// The drawn starts, on a thread that a pending cancellation may end. One
// ended in a wait leaves both handles to this thread, which must be able to
// wait through them and close them; the starts then go on on a new thread.
// One ended anywhere else ends the trial's starts.
std::string RunStartingThread(Starter& starter) {
  while (starter.trouble.empty() && starter.next < starter.plans->size()) {
    pthread_t thread{};
    if (const int error = pthread_create(&thread, nullptr, RunStarts, &starter)) {
      return "pthread_create: " + std::string(std::strerror(error)) + "\n";
    }
    void* result = nullptr;
    pthread_join(thread, &result);
    if (result != PTHREAD_CANCELED) {
      break;
    }
    const std::size_t at = starter.next++;
    StartRecord& record = (*starter.records)[at];
    if (record.stage != Stage::kWaiting) {
      return Title(at, (*starter.plans)[at], record) +
             Indented(std::string("its pending cancellation ended the thread ") +
                      (record.stage == Stage::kStarting
                           ? "inside CreateProcessW, which never returned"
                           : "outside the stand-in's calls") +
                      "; the trial's starts stopped there");
    }
    record.cancelled_in_wait = true;
    const DWORD waited = WaitForSingleObject(record.process, INFINITE);
    FinishMadeStart(record, record.process, waited, GetLastError(), true);
    record.missteps += starter.alone ? Differences(*starter.own) : Unkept(*starter.own);
    record.stage = Stage::kDone;
  }
  return starter.trouble.empty() ? "" : "the starting thread: " + starter.trouble + "\n";
}

// The caller's other threads, as drawn: one that reaps every child with
// wait(), one that forks children that live a millisecond, or that go on
// as the caller's copies to start a child of their own, one that starts
// processes of its own through the stand-in, in the process's table or in
// one of its own, one that opens and closes descriptors without
// close-on-exec.
class OtherThreads {
 public:
  OtherThreads(const CallerState& state, Starter& second) : copies_start_(state.copies_start) {
    if (state.second_starter) {
      // Its table is made before any other thread runs, so that it holds the
      // caller's own descriptors and none of another start's.
      std::atomic<bool> ready{false};
      threads_.emplace_back([&second, &ready, own_table = state.own_table] {
        if (own_table && unshare(CLONE_FILES) != 0) {
          second.trouble = Errno("unshare(CLONE_FILES)");
        }
        ready = true;
        if (second.trouble.empty()) {
          RunStarts(&second);
        }
      });
      while (!ready) {
        std::this_thread::yield();
      }
    }
    if (state.forking_thread) {
      threads_.emplace_back([this] { ForkUntilStopped(); });
    }
    if (state.opening_thread) {
      const char* const file = state.no_dev ? "/" : "/dev/null";
      threads_.emplace_back([this, file] { OpenUntilStopped(file); });
    }
    if (state.sigchld == Sigchld::kThreadWaits) {
      threads_.emplace_back([this] { ReapUntilStopped(); });
    }
  }
  OtherThreads(const OtherThreads&) = delete;
  OtherThreads& operator=(const OtherThreads&) = delete;
  ~OtherThreads() { Stop(); }

  // Stops them all: what went wrong in the copies, or "".
  std::string Stop() {
    stop_ = true;
    for (std::thread& thread : threads_) {
      if (thread.joinable()) {
        thread.join();
      }
    }
    return copies_trouble_;
  }

 private:
  void ForkUntilStopped() {
    // What a copy's start came to, where the caller reads it: the copy ends
    // by a signal, which leaves no status to say it.
    void* const shared = copies_start_ ? mmap(nullptr, sizeof(CopyOutcome), PROT_READ | PROT_WRITE,
                                              MAP_SHARED | MAP_ANONYMOUS, -1, 0)
                                       : MAP_FAILED;
    auto* const outcome = shared == MAP_FAILED ? nullptr : new (shared) CopyOutcome;
    if (copies_start_ && outcome == nullptr) {
      copies_trouble_ = Errno("mmap") + "\n";
    }
    while (!stop_) {
      if (outcome != nullptr) {
        outcome->error = kPending;
      }
      const pid_t pid = fork();
      if (pid == 0) {
        if (outcome != nullptr) {
          outcome->error = StartInTheCopy();
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A copy of a caller with many threads holds, for its short life,
        // every descriptor the caller had. It ends by a signal, which runs
        // nothing of the process's: not even valgrind's leak check, to
        // which what only the other threads pointed to would seem lost.
        kill(getpid(), SIGKILL);
        _exit(0);
      }
      if (pid > 0 && outcome == nullptr) {
        RetryOnInterrupt([&] { return waitpid(pid, nullptr, 0); });
      } else if (pid > 0 && copies_trouble_.empty()) {
        copies_trouble_ = JudgeCopy(pid, *outcome);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    if (outcome != nullptr) {
      munmap(shared, sizeof(CopyOutcome));
    }
  }

  // Where a copy tells what its start came to.
  static constexpr DWORD kPending = ~DWORD{0};
  struct CopyOutcome {
    volatile DWORD error = kPending;  // kRuns, a start's error, or one of the wait's or a close's
  };
  static constexpr DWORD kWaitOrCloseFailed = kPending - 1;

  // In the copy: a start of its own, its wait and both closes, as the copy
  // of a caller that goes on without exec makes them.
  static DWORD StartInTheCopy() {
    std::u16string line = u"/bin/true";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION information{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &information) == FALSE) {
      return GetLastError();
    }
    const bool waited = WaitForSingleObject(information.hProcess, INFINITE) == WAIT_OBJECT_0;
    const bool closed =
        CloseHandle(information.hProcess) != FALSE && CloseHandle(information.hThread) != FALSE;
    return waited && closed ? kRuns : kWaitOrCloseFailed;
  }

  // A copy must have made its start within a second (or failed it for want
  // of descriptors, as the caller's own may): one still at it is killed. A
  // caller's own reaping (an ignored SIGCHLD, a handler, a thread's wait())
  // may take the copy first.
  static std::string JudgeCopy(pid_t copy, const CopyOutcome& outcome) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (RetryOnInterrupt([&] { return waitpid(copy, nullptr, WNOHANG); }) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(copy, SIGKILL);
        RetryOnInterrupt([&] { return waitpid(copy, nullptr, 0); });
        return "a copy made by the forking thread made no start within a second\n";
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const DWORD error = outcome.error;
    if (error == kRuns || error == ERROR_TOO_MANY_OPEN_FILES) {
      return "";
    }
    if (error == kPending) {
      return "a copy made by the forking thread ended before its start\n";
    }
    if (error == kWaitOrCloseFailed) {
      return "in a copy made by the forking thread, a wait or a close failed\n";
    }
    return "a copy's start failed with " + std::to_string(error) + "\n";
  }

  // As fopen without "e" and std::ifstream do, with no pause: whichever of
  // these descriptors is open when a child is made, that child must not get.
  void OpenUntilStopped(const char* file) {
    while (!stop_) {
      const int fd = open(file, O_RDONLY);
      if (fd >= 0) {
        close(fd);
      }
    }
  }

  void ReapUntilStopped() {
    while (!stop_) {
      if (wait(nullptr) < 0) {  // no child at the moment
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  }

  const bool copies_start_;
  std::atomic<bool> stop_{false};
  std::string copies_trouble_;
  std::vector<std::thread> threads_;
};

// ---------------------------------------------------------------------------
// The verdicts

// `process_descriptor` is what both handles of a made start must read as,
// where nothing refuses the thread that made it a process descriptor; empty
// where its child may be held by its pid.
std::string Judge(std::size_t at, const StartPlan& plan, const StartRecord& record,
                  const Allowed& allowed, const std::string& process_descriptor,
                  const std::set<int>& ignored) {
  if (record.stage != Stage::kDone) {
    return "";  // never begun: told already
  }
  const ChildReport report = ReadReport(plan.report);
  std::ostringstream found;
  if (report.runs != (record.made ? 1 : 0)) {
    found << (record.made ? "reported made"
                          : "reported failed with " + std::to_string(record.error))
          << ", but the program ran " << report.runs << " times\n";
  }
  if (record.made && allowed.outcome != kRuns) {
    found << "reported made, where it must " << OutcomeText(allowed.outcome) << '\n';
  }
  if (!record.made && record.error != allowed.outcome &&
      !(allowed.or_too_many_files && record.error == ERROR_TOO_MANY_OPEN_FILES)) {
    found << "failed with " << record.error << ", where it must " << OutcomeText(allowed.outcome)
          << (allowed.or_too_many_files ? " (or fail with 4)" : "") << '\n';
  }
  if (record.made && !process_descriptor.empty() &&
      (record.process_link != process_descriptor || record.thread_link != process_descriptor)) {
    found << "its child is not held by a process descriptor, though nothing refused one: hProcess "
          << record.process_link << ", hThread " << record.thread_link << '\n';
  }
  if (report.runs == 1) {
    if (!report.fds.empty()) {
      found << "the child got descriptors" << report.fds << '\n';
    }
    if (!report.blocked.empty()) {
      found << "the child started with signals blocked:" << report.blocked << '\n';
    }
    if (Numbers(report.ignored) != ignored) {
      found << "the child started with signals ignored " << Listed(Numbers(report.ignored))
            << ", where it must get " << Listed(ignored) << '\n';
    }
  }
  found << record.missteps;
  return found.str().empty() ? "" : Title(at, plan, record) + Indented(found.str());
}

// A child that someone else reaps may keep its pid for a moment after its
// wait; one that still runs after 100 ms was left behind.
std::string ChildrenLeft() {
  for (int look = 0; look < 100; ++look) {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      return "";
    }
    if (info.si_pid != 0) {
      return "a child was left unreaped, pid " + std::to_string(info.si_pid) + "\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return "a child was left running\n";
}

std::string StraySignals(const CallerState& state) {
  std::string found;
  sigset_t pending;
  sigpending(&pending);
  for (int signal = 1; signal < NSIG; ++signal) {
    bool raised = false;
    for (const SignalHandling& handling : state.signals) {
      raised = raised || (handling.signal.number == signal && handling.pending);
    }
    if ((sigismember(&pending, signal) == 1) != raised) {
      found += "signal " + std::to_string(signal) +
               (raised ? " was raised while blocked but is no longer pending\n"
                       : " is pending, though the caller raised none\n");
    }
  }
  for (const SignalHandling& handling : state.signals) {
    if (handling.disposition == Disposition::kCaught && deliveries[handling.signal.number] != 0) {
      found += std::string("the caller's handler of ") + handling.signal.name + " ran\n";
    }
  }
  return found;
}

std::string ChangedDispositions(const CallerState& state) {
  std::string found;
  for (const SignalHandling& handling : state.signals) {
    struct sigaction action {};
    sigaction(handling.signal.number, nullptr, &action);
    if ((action.sa_handler == SIG_IGN) != (handling.disposition == Disposition::kIgnored)) {
      found += std::string("the caller's disposition of ") + handling.signal.name + " changed\n";
    }
  }
  struct sigaction child {};
  sigaction(SIGCHLD, nullptr, &child);
  const bool as_drawn = state.sigchld == Sigchld::kIgnored ? child.sa_handler == SIG_IGN
                        : state.sigchld == Sigchld::kHandlerReaps
                            ? child.sa_handler == ReapEveryChild
                            : child.sa_handler == SIG_DFL;
  if (!as_drawn ||
      ((child.sa_flags & SA_NOCLDWAIT) != 0) != (state.sigchld == Sigchld::kNoChildWait)) {
    found += "the caller's disposition of SIGCHLD changed\n";
  }
  return found;
}

// What the trial left in its process once every start had ended.
std::string Leftovers(const CallerState& state, const std::vector<OpenDescriptor>& own) {
  const std::string found =
      Differences(own) + ChildrenLeft() + StraySignals(state) + ChangedDispositions(state);
  return found.empty() ? "" : "after the starts:\n" + Indented(found);
}

}  // namespace

// ---------------------------------------------------------------------------
// One trial, in its fresh process

std::string RunTrial(const TrialPlan& plan, const Fixtures& fixtures) {
  alarm(kTrialSeconds);
  const CallerState& state = plan.state;
  std::set<int> ignored;
  PidsLimit pids;
  if (const std::string refused = MakeState(plan, fixtures, ignored, pids); !refused.empty()) {
    return "the state could not be made: " + refused + "\n";
  }
  const std::vector<OpenDescriptor> own = OpenDescriptors();
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const long free_pressed = FreeNumbers(own, limit.rlim_cur);
  const long free_lifted = FreeNumbers(own, limit.rlim_max);

  std::vector<StartRecord> records(plan.starts.size());
  std::vector<StartRecord> other_records(plan.others.size());
  Starter starter(plan.starts, records, own);
  starter.alone = !state.second_starter && !state.opening_thread;
  starter.limit = state.process_limit;
  starter.pids = &pids;
  starter.lift_pressure_at = state.pressure_lifted_after;
  if (state.sandbox.Refuses()) {
    starter.sandbox = &state.sandbox;
    // Before the first start, a filter for the whole process is there before
    // any other thread, as in a program that sandboxes itself at start-up.
    if (state.sandbox.scope == FilterScope::kProcess && state.sandbox.after == 0) {
      if (const std::string refused = EnterSandbox(state.sandbox); !refused.empty()) {
        return "the sandbox could not be entered: " + refused + "\n";
      }
      starter.process_sandboxed = true;
    }
  }
  Starter second(plan.others, other_records, own);
  second.alone = state.own_table;  // nothing else opens descriptors in its table
  std::string verdict;
  {
    OtherThreads others(state, second);
    verdict += RunStartingThread(starter);
    verdict += others.Stop();
  }
  if (pids.max >= 0) {
    verdict += WriteAll(pids.max, "max");
  }
  verdict += second.trouble.empty() ? "" : "the second starter: " + second.trouble + "\n";
  verdict += Leftovers(state, own);

  // Reports are read once the table has room again.
  LiftPressure();
  // A made start holds its child by a process descriptor unless a drawn
  // refusal of clone's flag binds the thread that made it by then: the
  // starting thread from the filter's start on; the second starter, which a
  // filter of the starting thread's own never binds, wherever one for the
  // whole process is drawn, as it may come at any moment of the second
  // starter's.
  const bool clone_refused =
      state.sandbox.answers.at(static_cast<std::size_t>(SandboxedCall::kCloneWithPidfd)) != 0;
  const std::string held_by_pid_too;
  const auto held_by = [&](bool refused_by_then) -> const std::string& {
    return clone_refused && refused_by_then ? held_by_pid_too : fixtures.process_descriptor;
  };
  for (std::size_t at = 0; at < plan.starts.size(); ++at) {
    const bool lifted = state.pressure_lifted_after && at >= *state.pressure_lifted_after;
    const Allowed allowed =
        AllowedFor(*plan.starts[at].kind, state, lifted ? free_lifted : free_pressed,
                   state.process_limit != ProcessLimit::kNone);
    verdict += Judge(at, plan.starts[at], records[at], allowed, held_by(at >= state.sandbox.after),
                     ignored);
  }
  // The second starter's starts may come before the lift as well as after:
  // each comes to what it would after, or fails for want of descriptors
  // where one before might.
  Allowed others_allowed = AllowedFor(kTheChild, state, free_pressed, false);
  if (state.pressure_lifted_after) {
    const Allowed pressed = others_allowed;
    others_allowed = AllowedFor(kTheChild, state, free_lifted, false);
    others_allowed.or_too_many_files = others_allowed.or_too_many_files ||
                                       pressed.or_too_many_files ||
                                       pressed.outcome == ERROR_TOO_MANY_OPEN_FILES;
  }
  for (std::size_t at = 0; at < plan.others.size(); ++at) {
    if (const std::string judged =
            Judge(at, plan.others[at], other_records[at], others_allowed,
                  held_by(state.sandbox.scope == FilterScope::kProcess), ignored);
        !judged.empty()) {
      verdict += "the second starter's " + judged;
    }
  }
  std::error_code ignored_error;
  for (const std::vector<StartPlan>* plans : {&plan.starts, &plan.others}) {
    for (const StartPlan& start : *plans) {
      std::filesystem::remove(start.report, ignored_error);
    }
  }
  std::filesystem::remove(plan.control, ignored_error);
  return verdict;
}

}  // namespace random_caller_state
