#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A program on a pseudo-terminal of its own, as a person at a terminal runs
// it: the terminal is its controlling terminal and its standard input, output
// and error, in the mode a terminal's driver starts in (lines edited and
// echoed by the driver, Ctrl+C interrupting, Ctrl+D ending input). What the
// program shows is kept as the rows of text that a person reads, from plain
// text and the few escape sequences that Wine's console draws it with (the
// cursor moved forward, a row erased to its end; colours and the cursor's
// visibility change nothing of the text). Any other sequence is shown as
// itself, ^[ and the rest, so that a row that reads wrong names what it met.
// Rows are never wrapped, and scroll off no screen: the first row is the
// first the program wrote.
class Terminal {
 public:
  // The keys as a terminal sends them.
  static constexpr std::string_view kEnter = "\r";
  static constexpr std::string_view kCtrlC = "\x03";
  static constexpr std::string_view kCtrlD = "\x04";

  // Runs command[0], a path (no search), with its arguments, its signals at
  // their defaults and none blocked, as a shell starts a job in the
  // foreground. Throws std::system_error when the terminal cannot be made.
  explicit Terminal(const std::vector<std::string>& command);
  // Kills whatever still runs in the program's process group.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void Type(std::string_view keys) const;

  // Each waits, for as long as a loaded or emulated machine may need, until
  // what it names has come, and says whether it came:
  // a row of the screen that reads exactly `row`, blanks at its end aside;
  bool WaitUntilShown(std::string_view row);
  // input taken raw, key by key, as Wine's console takes it while a program
  // reads, rather than line by line by the terminal's driver;
  bool WaitUntilRaw();
  // the program's end, given as its wait status;
  std::optional<int> WaitForEnd();
  // once it has ended, the end of every process it left in its process
  // group (Wine's console among them), with all they wrote then shown.
  // Processes of their own sessions that the program started may hold the
  // terminal for longer, as Wine's server and services do: they are not
  // waited for. After it, nothing more is shown.
  bool WaitUntilGroupEnded();

  // Once the program has ended: the lines it left unread.
  std::string UnreadInput() const;
  // The rows shown, each on a line of its own.
  std::string Screen() const;

 private:
  template <typename Done>
  bool WaitUntil(Done done);
  void Pump();
  void Show(std::string_view bytes);
  void Draw(char command, std::string_view parameters);
  std::string& Cell(std::size_t row, std::size_t column);
  std::vector<std::string> Rows() const;  // blanks at their ends left out

  pid_t pid_ = -1;
  std::optional<int> status_;
  int master_ = -1;
  // The terminal's other side, opened anew for ourselves: it keeps what the
  // program leaves unread, and its mode can be read without sharing the
  // program's open file (whose flags it would otherwise change).
  int watch_ = -1;

  std::vector<std::vector<std::string>> rows_;  // each cell one character, as UTF-8
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  std::string pending_;  // the start of an escape sequence not yet complete
};
