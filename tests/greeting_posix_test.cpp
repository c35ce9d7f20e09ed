// The program driven through pipes, as a user at a terminal drives it, and
// with standard output broken in each way POSIX allows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "case_name.h"
#include "local_program.h"
#include "scratch_directory.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A guard against a hung program, not a measure of speed.
constexpr int kPatienceMs = 20000;

// salam with its standard input on a pipe we write to. Its standard output
// goes to a pipe we read, or wherever the test arranges.
class Salam {
 public:
  // output: the descriptor to hand over as standard output, -1 for a pipe
  // of ours, or -2 for a closed standard output.
  explicit Salam(int output = -1, bool close_input = false) {
    int in[2];
    int out[2] = {-1, -1};
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (close_input) {
      posix_spawn_file_actions_addclose(&actions, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    }
    if (output == -1) {
      EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else if (output == -2) {
      posix_spawn_file_actions_addclose(&actions, 1);
    } else {
      posix_spawn_file_actions_adddup2(&actions, output, 1);
    }
    // The program starts with the signals a failed write raises at their
    // defaults, whatever this test ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const std::string program = LocalProgram("salam");
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, environ), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    input_ = in[1];
    if (out[1] >= 0) {
      close(out[1]);
    }
    output_ = out[0];
  }
  ~Salam() {
    if (input_ >= 0) {
      close(input_);
    }
    if (output_ >= 0) {
      close(output_);
    }
    if (pid_ > 0 && !exit_status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Salam(const Salam&) = delete;
  Salam& operator=(const Salam&) = delete;

  void Type(const std::string& text) const {
    // A program that died early must fail the test, not kill it.
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Reads what the program has written until `size` bytes have come.
  std::string Read(std::size_t size) const {
    std::string text;
    char buffer[64];
    pollfd ready{output_, POLLIN, 0};
    while (text.size() < size && poll(&ready, 1, kPatienceMs) == 1) {
      const ssize_t got = read(output_, buffer, sizeof(buffer));
      if (got <= 0) {
        break;
      }
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

  // The wait status once the program has ended, with our end of its input
  // still open; nothing if it is still running after `patience`.
  std::optional<int> Ended(std::chrono::milliseconds patience) {
    if (exit_status_) {
      return exit_status_;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    do {
      int status = 0;
      if (wait4(pid_, &status, WNOHANG, &usage_) == pid_) {
        exit_status_ = status;
        return status;
      }
      std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  bool EndedWithStatusZero() {
    const std::optional<int> status = Ended(std::chrono::milliseconds(kPatienceMs));
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }

  // The most memory the program held at once, once it has ended.
  long PeakResidentKiB() const { return usage_.ru_maxrss; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::optional<int> exit_status_;
  rusage usage_{};
};

TEST(GreetingInteractiveTest, GreetingIsReadableBeforeAnyInput) {
  Salam salam;
  EXPECT_EQ(salam.Read(12), "Salam dunya\n");
  EXPECT_FALSE(salam.Ended(50ms));
}

TEST(GreetingInteractiveTest, BlankLinesKeepItWaiting) {
  Salam salam;
  ASSERT_EQ(salam.Read(12), "Salam dunya\n");
  salam.Type("\n   \n\t\t\n \t \n");
  EXPECT_FALSE(salam.Ended(200ms));
  salam.Type("7\n");
  EXPECT_TRUE(salam.EndedWithStatusZero());
}

struct EndingInput {
  const char* name;
  const char* typed;
};

// A failing row shows what was typed.
void PrintTo(const EndingInput& row, std::ostream* out) {
  *out << ::testing::PrintToString(std::string(row.typed));
}

class EndingInputTest : public ::testing::TestWithParam<EndingInput> {};

TEST_P(EndingInputTest, EndsWithoutWaitingForEndOfInput) {
  Salam salam;
  salam.Type(GetParam().typed);
  EXPECT_TRUE(salam.EndedWithStatusZero());
  EXPECT_EQ(salam.Read(100), "Salam dunya\n");
}

INSTANTIATE_TEST_SUITE_P(FirstWord, EndingInputTest,
                         ::testing::Values(EndingInput{"Number", "42\n"},
                                           EndingInput{"Negative", "-7\n"},
                                           EndingInput{"DigitsThenLetters", "12abc\n"},
                                           EndingInput{"Letters", "abc\n"},
                                           EndingInput{"LetterWithoutLineEnd", "x"},
                                           EndingInput{"OutOfRange", "99999999999\n"}),
                         CaseName());

// Each way the greeting can fail to go out; the program must still wait for
// its number and then end with status 0.
enum class BrokenOutput { kClosed, kFullDevice, kPipeWithoutReader, kFileSizeLimit };

struct BrokenOutputCase {
  const char* name;
  BrokenOutput output;
};

void PrintTo(const BrokenOutputCase& row, std::ostream* out) { *out << row.name; }

class BrokenOutputTest : public ::testing::TestWithParam<BrokenOutputCase> {};

TEST_P(BrokenOutputTest, StillReadsAndEndsWithStatusZero) {
  int output = -2;
  int unread[2] = {-1, -1};
  const ScratchDirectory dir("greeting-posix-test");
  rlimit file_size{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &file_size), 0);
  rlimit no_file_size = file_size;
  if (GetParam().output == BrokenOutput::kFullDevice) {
    output = open("/dev/full", O_WRONLY | O_CLOEXEC);
  } else if (GetParam().output == BrokenOutput::kPipeWithoutReader) {
    ASSERT_EQ(pipe2(unread, O_CLOEXEC), 0);
    close(unread[0]);
    output = unread[1];
  } else if (GetParam().output == BrokenOutput::kFileSizeLimit) {
    // A file may grow no further than the limit the program inherits.
    output = open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    no_file_size.rlim_cur = 0;
  }
  // Only the program runs under the lowered limit: this test writes nothing
  // until it is back.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &no_file_size), 0);
  Salam salam(output);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &file_size), 0);
  if (output >= 0) {
    close(output);
  }
  EXPECT_FALSE(salam.Ended(200ms)) << "it must wait for its number";
  salam.Type("42\n");
  EXPECT_TRUE(salam.EndedWithStatusZero());
}

INSTANTIATE_TEST_SUITE_P(
    Output, BrokenOutputTest,
    ::testing::Values(BrokenOutputCase{"Closed", BrokenOutput::kClosed},
                      BrokenOutputCase{"FullDevice", BrokenOutput::kFullDevice},
                      BrokenOutputCase{"PipeWithoutReader", BrokenOutput::kPipeWithoutReader},
                      BrokenOutputCase{"FileSizeLimit", BrokenOutput::kFileSizeLimit}),
    CaseName());

TEST(GreetingInputTest, ClosedStandardInputEndsItAtOnce) {
  Salam salam(-1, /*close_input=*/true);
  EXPECT_TRUE(salam.EndedWithStatusZero());
  EXPECT_EQ(salam.Read(100), "Salam dunya\n");
}

TEST(GreetingInputTest, HundredMegabytesOfBlanksBeforeTheNumberKeepMemoryFlat) {
  Salam small;
  small.Type("42\n");
  ASSERT_TRUE(small.EndedWithStatusZero());

  Salam salam;
  const std::string blanks = std::string(512 * 1024, ' ') + std::string(512 * 1024, '\n');
  for (int megabyte = 0; megabyte < 100; ++megabyte) {
    salam.Type(blanks);
  }
  salam.Type("42\n");
  EXPECT_TRUE(salam.EndedWithStatusZero());
  EXPECT_EQ(salam.Read(100), "Salam dunya\n");
  // Skipping white space must not keep what it skipped.
  EXPECT_LT(salam.PeakResidentKiB(), small.PeakResidentKiB() + 1024);
}

}  // namespace
