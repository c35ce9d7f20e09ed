// A library preloaded into the caller (LD_PRELOAD) that wraps execve, as
// exec loggers and tools faking a root directory do, or the child's other
// calls (close, sigaction and their kind), as tools that track descriptors
// or handlers do, never runs in a child of the stand-in's before its exec:
// there the child borrows the caller's memory, so the wrapper would change
// the caller's environment, heap and books.
// The child makes its calls to the kernel itself, through no name that a
// library can replace, wherever the stand-in was built so. The wrapper also
// notes each run in a file, which shows a run however the child got its
// memory: borrowed natively, copied under qemu's user mode, on every
// architecture whose lane runs this.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "calling_thread.h"
#include "case_name.h"
#include "local_program.h"
#include "scratch_directory.h"

namespace {

struct Wrapper {
  const char* name;
  const char* library;
};

void PrintTo(const Wrapper& row, std::ostream* out) { *out << row.name; }

// What preloaded_caller printed, with how it ended, run with library
// preloaded and the wrapper's runs noted in runs_file; a pipe brings its
// output back. Under qemu's user mode the machine's own loader, loading
// qemu, reads LD_PRELOAD too, and says on stderr that it ignores a library
// of another architecture.
std::string RunPreloaded(const std::string& library, const std::string& runs_file, int starts) {
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    return "pipe failed";
  }
  // AddressSanitizer's runtime checks that it comes first among the loaded
  // libraries, which a preloaded one precedes; told not to, it runs.
  std::string sanitizer_options = "ASAN_OPTIONS=";
  std::vector<std::string> environment{"LD_PRELOAD=" + library, "SALAM_WRAPPER_RUNS=" + runs_file};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    if (text.rfind(sanitizer_options, 0) == 0) {
      sanitizer_options.append(text.substr(sanitizer_options.size())).append(":");
    } else if (text.rfind("LD_PRELOAD=", 0) != 0 && text.rfind("SALAM_WRAPPER_RUNS=", 0) != 0) {
      environment.emplace_back(text);
    }
  }
  environment.push_back(sanitizer_options + "verify_asan_link_order=0");
  std::vector<char*> envp;
  for (std::string& variable : environment) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);
  std::string program = LocalProgram("preloaded_caller");
  std::string count = std::to_string(starts);
  char* argv[] = {program.data(), count.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  std::string printed;
  char buffer[256];
  for (ssize_t got = 0;
       (got = RetryOnInterrupt([&] { return read(output[0], buffer, sizeof buffer); })) > 0;) {
    printed.append(buffer, static_cast<std::size_t>(got));
  }
  close(output[0]);
  if (error != 0) {
    return "posix_spawn of preloaded_caller failed with " + std::to_string(error);
  }
  int status = 0;
  RetryOnInterrupt([&] { return waitpid(pid, &status, 0); });
  if (WIFSIGNALED(status)) {
    printed += "preloaded_caller died of signal " + std::to_string(WTERMSIG(status));
  } else if (WEXITSTATUS(status) != 0) {
    printed += "preloaded_caller ended with status " + std::to_string(WEXITSTATUS(status));
  }
  return printed;
}

class PreloadedWrapperTest : public ::testing::TestWithParam<Wrapper> {};

TEST_P(PreloadedWrapperTest, RunsInNoChildBeforeItsExec) {
  constexpr int kPreloadedStarts = 20;
  if (SALAM_HAVE_SYSCALL == 0) {
    GTEST_SKIP() << "the stand-in was built to make the C library's calls, which a preloaded "
                    "library may replace";
  }
  const ScratchDirectory scratch("preloaded-wrapper");
  EXPECT_EQ(RunPreloaded(GetParam().library, scratch.path() / "runs", kPreloadedStarts), "");
}

INSTANTIATE_TEST_SUITE_P(
    Exec, PreloadedWrapperTest,
    ::testing::Values(Wrapper{"SetsAnEnvironmentVariable", SETENV_EXEC_WRAPPER},
                      Wrapper{"Allocates", ALLOCATING_EXEC_WRAPPER},
                      Wrapper{"WrapsSyscallItself", SYSCALL_WRAPPER},
                      Wrapper{"WrapsCloseAndSigaction", CLOSE_SIGACTION_WRAPPER}),
    CaseName());

}  // namespace
