// on_terminal COMMAND [ARGS...]: runs COMMAND on a terminal of its own,
// typing nothing, and once it has ended, with whatever it left in its
// process group (Wine's console), writes what the terminal showed, as text,
// and exits with its status (128 and the signal's number for one killed by
// a signal). Under Wine a program started on a terminal has Wine's console:
// the Windows lanes run the tests that need a console through it.
#include <sys/wait.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "terminal.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: on_terminal COMMAND [ARGS...]\n");
    return 2;
  }
  try {
    Terminal terminal(std::vector<std::string>(argv + 1, argv + argc));
    // As long as it takes: the caller's time limit ends a hang.
    std::optional<int> status;
    while (!(status = terminal.WaitForEnd())) {
    }
    const bool ended = terminal.WaitUntilGroupEnded();
    std::printf("%s\n", terminal.Screen().c_str());
    if (!ended) {
      std::fprintf(stderr, "on_terminal: processes of its group still ran after %s ended\n",
                   argv[1]);
    }
    return WIFSIGNALED(*status) ? 128 + WTERMSIG(*status) : WEXITSTATUS(*status);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "on_terminal: %s\n", error.what());
    return 125;
  }
}
