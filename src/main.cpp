#include <csignal>
#include <cstdint>
#include <iostream>

int main(int /*argc*/, char* /*argv*/[]) {
#ifdef SIGPIPE
  // The greeting may go to a pipe whose reader has gone; the program must
  // still wait for its number and end with status 0, not die of SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  std::cout << "Salam dunya\n";

  // std::cin is tied to std::cout, so the greeting is flushed before the
  // read blocks. The value, and whether the read succeeded, do not matter.
  std::int32_t i;
  std::cin >> i;
  return 0;
}
