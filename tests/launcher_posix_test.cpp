// What the stand-in promises beyond the launcher's own contract: process
// hygiene, signal hand-over, program lookup and its error codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "case_name.h"
#include "launcher_fixture.h"
#include "unreaped_child.h"

// POSIX leaves declaring it to the program; some C libraries do, some do not.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

TEST_F(LauncherTest, LeavesNoZombie) {
  RunChild(u"exit 0");
  EXPECT_FALSE(HasUnreapedChild());
}

TEST_F(LauncherTest, ChildKilledBySignalLeavesTheCallerWorking) {
  const Outcome outcome = RunChild(u"abort");
  EXPECT_EQ(outcome.printed, "");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_FALSE(HasUnreapedChild());
}

TEST_F(LauncherTest, ChildInheritsNoDescriptorBeyondTheStandardStreams) {
  const int plain = open("/dev/null", O_RDONLY);
  const int close_on_exec = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  ASSERT_GE(close_on_exec, 0);
  RunChild(u"fds");
  close(plain);
  close(close_on_exec);
  EXPECT_EQ(Report(), "");
}

// One more descriptor at each start, so that a sweep that keeps a list of
// what is open meets every length, each end of its storage among them.
TEST_F(LauncherTest, ChildInheritsNoneOfAGrowingNumberOfDescriptors) {
  std::vector<int> opened;
  for (int count = 1; count <= 20; ++count) {
    opened.push_back(open("/dev/null", O_RDONLY));
    ASSERT_GE(opened.back(), 0);
    std::filesystem::remove(report_path());
    RunChild(u"fds");
    EXPECT_TRUE(std::filesystem::exists(report_path())) << "the child never ran, with " << count;
    EXPECT_EQ(Report(), "") << "with " << count << " open";
  }
  for (const int fd : opened) {
    close(fd);
  }
}

// The state of SIGHUP, as the signals mode reports it, in a child that a
// plain posix_spawn starts from this process: ignored, where an exec keeps
// ignored signals ignored as POSIX says. qemu's user mode catches every
// signal itself to emulate it, so an exec there resets them all to their
// default; the stand-in can hand on no more than the exec does.
std::string SighupAcrossAPlainSpawn(const std::filesystem::path& report) {
  const std::string child = LocalProgram("test_child");
  const std::string report_arg = report.string();
  char* const argv[] = {const_cast<char*>(child.c_str()), const_cast<char*>(report_arg.c_str()),
                        const_cast<char*>("signals"), nullptr};
  pid_t pid = 0;
  int status = 0;
  if (posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv, environ) != 0 ||
      waitpid(pid, &status, 0) != pid) {
    return "posix_spawn failed";
  }
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SIGHUP ", 0) == 0) {
      return line + "\n";
    }
  }
  return "no SIGHUP line";
}

TEST_F(LauncherTest, ChildGetsDefaultPipeAndChildSignalsKeepsIgnoredOnesAndBlocksNothing) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {
  }, old_hup{}, old_chld{};
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigaction(SIGHUP, &ignore, &old_hup);
  const std::string sighup = SighupAcrossAPlainSpawn(dir() / "control.txt");
  sigaction(SIGCHLD, &ignore, &old_chld);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

  RunChild(u"signals");

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGCHLD, &old_chld, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  EXPECT_EQ(Report(),
            "SIGPIPE default unblocked\n"
            "SIGXFSZ default unblocked\n"
            "SIGCHLD default unblocked\n" +
                sighup + "SIGUSR1 default unblocked\n");
}

// However its caller treats SIGCHLD, a child can learn how its own children
// ended, as every new Windows process can.
TEST_F(LauncherTest, ChildCanWaitForItsOwnChildrenWhateverTheCallersSigchld) {
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  struct sigaction no_child_wait {};
  no_child_wait.sa_handler = SIG_DFL;
  no_child_wait.sa_flags = SA_NOCLDWAIT;
  for (const auto& [name, action] :
       {std::pair{"ignored", ignored}, std::pair{"SA_NOCLDWAIT", no_child_wait}}) {
    struct sigaction old {};
    sigaction(SIGCHLD, &action, &old);
    std::filesystem::remove(report_path());
    RunChild(u"reap");
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(Report(), "exit 3\n") << "with SIGCHLD " << name;
  }
}

// A start blocks every signal while the child exists in its memory; the
// caller's thread must get its own mask back, whatever came of the start.
TEST_F(LauncherTest, CallerKeepsItsSignalMask) {
  sigset_t held, before;
  sigemptyset(&held);
  sigaddset(&held, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &held, &before);
  for (const std::u16string& line : {std::u16string(u"true"), std::u16string(u"no-such-4711")}) {
    Run({u"launcher", line});
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int signal = 1; signal < NSIG; ++signal) {
      EXPECT_EQ(sigismember(&after, signal) == 1,
                sigismember(&before, signal) == 1 || signal == SIGUSR2)
          << "signal " << signal << " after starting " << std::string(line.begin(), line.end());
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// A caller that holds off termination around its own critical work must not
// hand that on: a new program starts, as on Windows, able to be stopped.
TEST_F(LauncherTest, ChildStartsWithNoSignalBlocked) {
  sigset_t held, old_mask;
  sigemptyset(&held);
  for (const int signal : {SIGTERM, SIGINT, SIGUSR1}) {
    sigaddset(&held, signal);
  }
  pthread_sigmask(SIG_BLOCK, &held, &old_mask);

  RunChild(u"mask");

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  EXPECT_EQ(Report(), "");
}

TEST_F(LauncherTest, ChildGetsTheCallersEnvironment) {
  setenv("LAUNCHER_TEST_VALUE", "from the caller", 1);
  RunChild(u"env LAUNCHER_TEST_VALUE");
  unsetenv("LAUNCHER_TEST_VALUE");
  EXPECT_EQ(Report(), "from the caller");
}

void OnAlarm(int /*signal*/) {}

TEST_F(LauncherTest, WaitSurvivesInterruptingSignals) {
  struct sigaction alarm {
  }, old_alarm{};
  alarm.sa_handler = OnAlarm;  // no SA_RESTART: the wait sees EINTR
  sigaction(SIGALRM, &alarm, &old_alarm);
  itimerval every_20ms{{0, 20000}, {0, 20000}}, stop{};
  setitimer(ITIMER_REAL, &every_20ms, nullptr);

  const Outcome outcome = RunChild(u"sleep 200");

  setitimer(ITIMER_REAL, &stop, nullptr);
  sigaction(SIGALRM, &old_alarm, nullptr);
  EXPECT_EQ(outcome.printed, "");
  EXPECT_EQ(Report(), "done\n");
  EXPECT_FALSE(HasUnreapedChild());
}

// Sets PATH, or unsets it, for the length of a test.
class ScopedPath {
 public:
  explicit ScopedPath(const std::optional<std::string>& value) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    old_ = had_ ? old : "";
    if (value) {
      setenv("PATH", value->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
  ~ScopedPath() {
    if (had_) {
      setenv("PATH", old_.c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  bool had_;
  std::string old_;
};

TEST_F(LauncherTest, BareNameIsFoundOnPath) {
  const ScopedPath path("/nonexistent:" + std::filesystem::current_path().string());
  const Outcome outcome =
      Run({u"launcher", u"test_child \"" + report_path().u16string() + u"\" exit 0"});
  EXPECT_EQ(outcome.printed, "");
  EXPECT_EQ(Report(), "ran\n");
}

TEST_F(LauncherTest, BareNameIsNotLookedUpInTheCurrentDirectory) {
  const ScopedPath path("/nonexistent");
  const Outcome outcome = Run({u"launcher", u"test_child x exit 0"});
  EXPECT_EQ(outcome.printed, "CreateProcess failed (2).\n");
}

// The search for a bare name, as execvp makes it.
struct PathCase {
  const char* name;
  // PATH, made with whatever it names in the test's directory; nothing unsets it.
  std::function<std::optional<std::string>(const std::filesystem::path& dir)> path;
  // The line to run; REPORT stands for the quoted report file.
  std::u16string command_line;
  const char* printed;
  const char* report;  // what the program wrote, or nullptr for no report at all
};

void PrintTo(const PathCase& row, std::ostream* out) {
  *out << ::testing::PrintToString(row.command_line);
}

class PathSearchTest : public LauncherTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathSearchTest, FindsWhatExecvpFinds) {
  const PathCase& row = GetParam();
  const ScopedPath path(row.path(dir()));
  std::u16string line = row.command_line;
  if (const std::size_t at = line.find(u"REPORT"); at != std::u16string::npos) {
    std::u16string report = u"\"";
    report.append(report_path().u16string()).append(u"\"");
    line.replace(at, 6, report);
  }
  EXPECT_EQ(Run({u"launcher", line}).printed, row.printed);
  if (row.report == nullptr) {
    EXPECT_FALSE(std::filesystem::exists(report_path()));
  } else {
    EXPECT_EQ(Report(), row.report);
  }
}

// dir/real/prog, the test child: the directory that holds it.
std::string RealProg(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "real");
  std::filesystem::copy_file(LocalProgram("test_child"), dir / "real" / "prog");
  std::filesystem::permissions(dir / "real" / "prog", std::filesystem::perms::owner_all);
  return (dir / "real").string();
}

// dir/text/prog, which is no program though it may be executed, before dir/real/prog.
std::string TextProgThenRealProg(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "text");
  std::ofstream(dir / "text" / "prog") << "just text\n";
  std::filesystem::permissions(dir / "text" / "prog", std::filesystem::perms::owner_all);
  return (dir / "text").string() + ":" + RealProg(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Search, PathSearchTest,
    ::testing::Values(
        // Without PATH the system's own default search still finds its tools.
        PathCase{"UnsetFindsTrue", [](const auto&) { return std::nullopt; }, u"true", "", nullptr},
        PathCase{"UnsetFindsSh", [](const auto&) { return std::nullopt; },
                 u"sh -c \"echo ran > \\\"$0\\\"\" REPORT", "", "ran\n"},
        // The first file of the name ends the search, program or not.
        PathCase{"FirstFileThatIsNoProgramEndsTheSearch", TextProgThenRealProg,
                 u"prog REPORT exit 0", "CreateProcess failed (193).\n", nullptr},
        PathCase{"MissingNameAfterAFileOnPathIsNotFound",
                 [](const auto&) { return "/usr/bin:/bin:/etc/passwd"; },
                 u"no-such-program-anywhere", "CreateProcess failed (2).\n", nullptr},
        // An entry too long to be a directory is passed over, not fatal.
        PathCase{"EntryLongerThanPathMaxIsPassedOver",
                 [](const std::filesystem::path& dir) {
                   return "/" + std::string(PATH_MAX + 100, 'x') + ":" + RealProg(dir);
                 },
                 u"prog REPORT exit 0", "", "ran\n"}),
    CaseName());

// Files that cannot be started, each with the Windows code for its failure.
class UnstartableFileTest : public LauncherTest {
 protected:
  std::u16string Make(const char* name, const char* content, std::filesystem::perms perms) {
    const std::filesystem::path path = dir() / name;
    std::ofstream(path) << content;
    std::filesystem::permissions(path, perms);
    return path.u16string();
  }
};

TEST_F(UnstartableFileTest, ReportsTheWindowsCodeForEachFailure) {
  using std::filesystem::perms;
  const struct {
    std::u16string command_line;
    const char* printed;
  } cases[] = {
      {Make("not-executable", "#!/bin/sh\n", perms::owner_read), "CreateProcess failed (5).\n"},
      {dir().u16string(), "CreateProcess failed (5).\n"},
      {Make("no-format", "just text\n", perms::owner_all), "CreateProcess failed (193).\n"},
      {Make("a-file", "", perms::owner_all) + u"/below", "CreateProcess failed (3).\n"},
      {u"/" + std::u16string(5000, u'x'), "CreateProcess failed (206).\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run({u"launcher", c.command_line}).printed, c.printed);
  }
}

// Windows takes 32,767 characters at most, counting the terminating null.
TEST_F(LauncherTest, RefusesACommandLineAsLongAsWindowsDoes) {
  const std::u16string head = u"./test_child \"" + report_path().u16string() + u"\" args ";
  const std::u16string longest = head + std::u16string(32766 - head.size(), u'x');
  EXPECT_EQ(Run({u"launcher", longest}).printed, "");
  EXPECT_EQ(Report(), std::string(32766 - head.size(), 'x') + "\n");

  std::filesystem::remove(report_path());
  EXPECT_EQ(Run({u"launcher", longest + u"x"}).printed, "CreateProcess failed (206).\n");
  EXPECT_FALSE(std::filesystem::exists(report_path()));
}

// The quote parts a pair in the name the system would start, though the
// child's argv[0] would hold it whole: that name cannot be converted, so
// nothing runs.
TEST_F(LauncherTest, RefusesALoneSurrogateInTheProgramToStart) {
  std::u16string line = u"\"";
  line.append(ToUtf16(LocalProgram("test_child")))
      .append(u"\xD801\"\xDC37 \"")
      .append(report_path().u16string())
      .append(u"\" args a");
  EXPECT_EQ(Run({u"launcher", line}).printed, "CreateProcess failed (1113).\n");
  EXPECT_FALSE(std::filesystem::exists(report_path()));
}

TEST_F(LauncherTest, UsageLineShowsTheNameAsUtf8) {
  EXPECT_EQ(Run({u"l\u00e4ufer-\u65e5\U0001F600"}).printed,
            "Usage: l\u00e4ufer-\u65e5\U0001F600 [cmdline]\n");
  EXPECT_EQ(Run({u"bad\xDC00name"}).printed, "Usage: bad\uFFFDname [cmdline]\n");
}

}  // namespace
