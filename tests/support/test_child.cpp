// A child for the launcher's tests:  test_child REPORT MODE [ARGS...]
// Mode args reports ARGS one per line; mode argv reports argv[0] first.
// Mode append adds one line to REPORT and keeps what is there, so that many
// children can count their runs in one file. Mode reap starts a child of its
// own that exits with 3 and reports the status its wait learns.
// It answers in the REPORT file rather than on standard output, because a
// child started without handle inheritance may have no usable output on
// Windows.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace {

#ifndef _WIN32
std::string OpenDescriptors() {
  std::string list;
  for (int fd = 3; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) {
      list += std::to_string(fd) + "\n";
    }
  }
  return list;
}

std::string SignalState(int signal, const char* name) {
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  const char* disposition = action.sa_handler == SIG_IGN ? "ignored" : "default";
  const char* blocked = sigismember(&mask, signal) == 1 ? "blocked" : "unblocked";
  return std::string(name) + " " + disposition + " " + blocked + "\n";
}

// What a wait for a child of our own learns of it: its exit status, or why
// there was none to learn.
std::string ReapOwnChild() {
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(3);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    return std::string(std::strerror(errno)) + "\n";
  }
  return "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n";
}

std::string BlockedSignals() {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  std::string list;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&mask, signal) == 1) {
      list += std::to_string(signal) + "\n";
    }
  }
  return list;
}
#endif

int Run(const std::vector<std::string>& args) {
  if (args.size() < 3) {
    return 64;
  }
  const std::string& report_path = args[1];
  const std::string& mode = args[2];
  std::string report;
  int status = 0;

  if (mode == "append") {
    // One write of the whole line with O_APPEND: runs never interleave.
    std::ofstream(report_path, std::ios::binary | std::ios::app) << "ran\n" << std::flush;
    return 0;
  }
  if (mode == "args" || mode == "argv") {
    if (mode == "argv") {
      report = args[0] + "\n";
    }
    for (std::size_t at = 3; at < args.size(); ++at) {
      report += args[at] + "\n";
    }
  } else if (mode == "exit") {
    report = "ran\n";
    status = std::stoi(args.at(3));
  } else if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args.at(3))));
    report = "done\n";
  } else if (mode == "env") {
    const char* value = std::getenv(args.at(3).c_str());
    report = value != nullptr ? value : "<unset>";
  } else if (mode == "cwd") {
    report = std::filesystem::current_path().string();
  } else if (mode == "close-stdio") {
    std::fclose(stdin);
    std::fclose(stdout);
    std::fclose(stderr);
    report = "done\n";
#ifndef _WIN32
  } else if (mode == "fds") {
    report = OpenDescriptors();
  } else if (mode == "signals") {
    report = SignalState(SIGPIPE, "SIGPIPE") + SignalState(SIGXFSZ, "SIGXFSZ") +
             SignalState(SIGCHLD, "SIGCHLD") + SignalState(SIGHUP, "SIGHUP") +
             SignalState(SIGUSR1, "SIGUSR1");
  } else if (mode == "reap") {
    report = ReapOwnChild();
  } else if (mode == "mask") {
    report = BlockedSignals();
  } else if (mode == "abort") {
    std::abort();
  } else if (mode == "inherited") {
    // What the starter handed on: the descriptors open above the standard
    // streams (looked at before the report takes one), the blocked signals
    // and the ignored ones, then a "ran" line. Appended in one write, so
    // that a report shared by several runs counts them.
    std::string fds = "fds:";
    for (int fd = 3; fd < 1024; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) {
        fds += " " + std::to_string(fd);
      }
    }
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    std::string blocked = "\nblocked:";
    std::string ignored = "\nignored:";
    for (int signal = 1; signal < NSIG; ++signal) {
      struct sigaction action {};
      if (sigismember(&mask, signal) == 1) {
        blocked += " " + std::to_string(signal);
      }
      if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
        ignored += " " + std::to_string(signal);
      }
    }
    std::ofstream(report_path, std::ios::binary | std::ios::app)
        << fds + blocked + ignored + "\nran\n"
        << std::flush;
    return 0;
#endif
  } else {
    return 64;
  }

  std::ofstream(report_path, std::ios::binary) << report;
  return status;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t* argv[]) {
  std::vector<std::string> args;
  for (int at = 0; at < argc; ++at) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[at], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[at], -1, arg.data(), size, nullptr, nullptr);
    arg.pop_back();
    args.push_back(arg);
  }
  return Run(args);
}
#else
int main(int argc, char* argv[]) { return Run(std::vector<std::string>(argv, argv + argc)); }
#endif
