#include <csignal>
#include <cstdint>
#include <iostream>

int main(int /*argc*/, char* /*argv*/[]) {
#ifdef SIGPIPE
  // The greeting may go to a pipe whose reader has gone, or to a file
  // already at the size limit; the program must still wait for its number
  // and end with status 0, not die of the signal the failed write raises.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::cout << "Salam dunya\n";

  // std::cin is tied to std::cout, so the greeting is flushed before the
  // read blocks. The value, and whether the read succeeded, do not matter.
  std::int32_t i;
  std::cin >> i;
  return 0;
}
