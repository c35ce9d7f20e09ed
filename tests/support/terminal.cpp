#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <system_error>

namespace {

// A guard against a hung program, not a measure of speed: Wine on the
// emulated 32-bit machine took up to 17 s to show a program's greeting.
constexpr auto kPatience = std::chrono::seconds(120);

// Wide enough that no line of a test program's output is wrapped by a
// console that wraps at the terminal's width.
constexpr unsigned short kRows = 50;
constexpr unsigned short kColumns = 200;

[[noreturn]] void Fail(const char* call) {
  throw std::system_error(errno, std::generic_category(), call);
}

// The n of an escape sequence's parameters, 1 when left out.
std::size_t Count(std::string_view parameter) {
  std::size_t n = 0;
  std::from_chars(parameter.data(), parameter.data() + parameter.size(), n);
  return std::max<std::size_t>(n, 1);
}

}  // namespace

Terminal::Terminal(const std::vector<std::string>& command) {
  winsize size{};
  size.ws_row = kRows;
  size.ws_col = kColumns;
  int program_side = -1;
  if (openpty(&master_, &program_side, nullptr, nullptr, &size) != 0) {
    Fail("openpty");
  }
  // The keys that the tests type, as a terminal's driver has them by default.
  termios mode{};
  tcgetattr(program_side, &mode);
  mode.c_cc[VINTR] = kCtrlC[0];
  mode.c_cc[VEOF] = kCtrlD[0];
  tcsetattr(program_side, TCSANOW, &mode);
  char name[PATH_MAX];
  if (ttyname_r(program_side, name, sizeof(name)) != 0) {
    Fail("ttyname_r");
  }
  watch_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (watch_ < 0) {
    Fail("open");
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(program_side, F_SETFD, FD_CLOEXEC);

  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& word : command) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // A test run in the background may have inherited SIGINT ignored, which
    // an exec keeps: Ctrl+C must reach the program as at a terminal.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      signal(signal_number, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A session of its own with the terminal as its controlling terminal,
    // so that the terminal's driver signals it, and standard streams on it.
    if (login_tty(program_side) == 0) {
      execv(argv[0], argv.data());
    }
    _exit(127);
  }
  const int fork_error = errno;
  close(program_side);
  if (pid_ < 0) {
    errno = fork_error;
    Fail("fork");
  }
}

Terminal::~Terminal() {
  if (!status_) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(watch_);
  close(master_);
}

void Terminal::Type(std::string_view keys) const {
  while (!keys.empty()) {
    const ssize_t written = write(master_, keys.data(), keys.size());
    if (written < 0 && errno != EINTR) {
      Fail("write");
    }
    keys.remove_prefix(static_cast<std::size_t>(std::max<ssize_t>(written, 0)));
  }
}

template <typename Done>
bool Terminal::WaitUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    Pump();
  }
  return true;
}

// Shows what the program has written, waiting a little for it; the wait
// only paces the loops above, which look again at what they wait for.
void Terminal::Pump() {
  pollfd ready{master_, POLLIN, 0};
  char buffer[4096];
  ssize_t got = 0;
  if (poll(&ready, 1, 20) == 1 && (got = read(master_, buffer, sizeof(buffer))) > 0) {
    Show(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
}

bool Terminal::WaitUntilShown(std::string_view row) {
  return WaitUntil([&] {
    const std::vector<std::string> rows = Rows();
    return std::find(rows.begin(), rows.end(), row) != rows.end();
  });
}

bool Terminal::WaitUntilRaw() {
  return WaitUntil([&] {
    termios mode{};
    return tcgetattr(watch_, &mode) == 0 && (mode.c_lflag & ICANON) == 0;
  });
}

std::optional<int> Terminal::WaitForEnd() {
  WaitUntil([&] {
    int status = 0;
    if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
    }
    return status_.has_value();
  });
  return status_;
}

bool Terminal::WaitUntilGroupEnded() {
  const bool ended = WaitUntil([&] { return kill(-pid_, 0) != 0 && errno == ESRCH; });
  // What they wrote last may still be on its way to this side: a
  // non-blocking read first hands the terminal's driver all of it.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(master_, buffer, sizeof(buffer))) > 0) {
    Show(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  return ended;
}

// A non-blocking read on the terminal's side first hands the driver what
// was typed but not yet taken in: a line that the program never read is
// still there, however late the driver took it.
std::string Terminal::UnreadInput() const {
  std::string unread;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(watch_, buffer, sizeof(buffer))) > 0) {
    unread.append(buffer, static_cast<std::size_t>(got));
  }
  return unread;
}

std::vector<std::string> Terminal::Rows() const {
  std::vector<std::string> rows;
  for (const std::vector<std::string>& cells : rows_) {
    std::string& row = rows.emplace_back();
    for (const std::string& cell : cells) {
      row += cell.empty() ? " " : cell;
    }
    row.erase(row.find_last_not_of(' ') + 1);
  }
  return rows;
}

std::string Terminal::Screen() const {
  std::string text;
  for (const std::string& row : Rows()) {
    text += row;
    text += '\n';
  }
  text.erase(text.find_last_not_of('\n') + 1);
  return text;
}

std::string& Terminal::Cell(std::size_t row, std::size_t column) {
  if (rows_.size() <= row) {
    rows_.resize(row + 1);
  }
  if (rows_[row].size() <= column) {
    rows_[row].resize(column + 1);
  }
  return rows_[row][column];
}

void Terminal::Show(std::string_view bytes) {
  pending_.append(bytes);
  const std::string_view text = pending_;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == 0x1b) {
      // A control sequence: ESC [, parameter bytes, intermediate bytes, and
      // a final byte; ESC and any other character is a sequence of two, and
      // an ESC that no character follows (as an ESC that a program wrote,
      // which Wine's console passes on as it is) starts none.
      std::size_t end = at + 1;
      if (end < text.size() && text[end] == '[') {
        ++end;
        while (end < text.size() && text[end] >= 0x20 && text[end] <= 0x3f) {
          ++end;
        }
      }
      if (end >= text.size()) {
        break;  // the rest comes with the next read
      }
      if (text[at + 1] == '[') {
        Draw(text[end], text.substr(at + 2, end - at - 2));
        at = end + 1;
      } else {
        Cell(row_, column_++) = "^[";
        const bool sequence = text[end] >= 0x20 && text[end] < 0x7f;
        if (sequence) {
          Cell(row_, column_++) = std::string(1, text[end]);
        }
        at = sequence ? end + 1 : end;
      }
      continue;
    }
    ++at;
    if (byte == '\r') {
      column_ = 0;
    } else if (byte == '\n') {
      ++row_;
    } else if (byte == '\b') {
      column_ -= column_ > 0 ? 1 : 0;
    } else if (byte == '\t') {
      column_ = (column_ / 8 + 1) * 8;
    } else if (byte >= 0x80 && byte < 0xc0 && column_ > 0) {
      Cell(row_, column_ - 1) += static_cast<char>(byte);  // more of a UTF-8 character
    } else if (byte >= 0x20 && byte != 0x7f) {
      Cell(row_, column_++) = std::string(1, static_cast<char>(byte));
    }
  }
  pending_.erase(0, at);
}

void Terminal::Draw(char command, std::string_view parameters) {
  if (command == 'm' || (parameters.substr(0, 1) == "?" && (command == 'h' || command == 'l'))) {
    return;  // colours, the cursor's visibility and other modes
  }
  if (command == 'C') {
    column_ += Count(parameters);
  } else if (command == 'K' && parameters.empty()) {
    if (row_ < rows_.size()) {
      rows_[row_].resize(std::min(rows_[row_].size(), column_));  // to the row's end
    }
  } else {
    std::string sequence = "[";
    sequence.append(parameters).push_back(command);
    Cell(row_, column_++) = "^[";
    for (const char byte : sequence) {
      Cell(row_, column_++) = std::string(1, byte);
    }
  }
}
