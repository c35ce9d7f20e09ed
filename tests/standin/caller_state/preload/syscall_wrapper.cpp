// A wrapper of syscall() itself, which a tool that watches or fakes calls
// by number may preload: it changes the environment before it passes each
// call on. Run in a child that borrows its caller's memory, it would change
// the caller's.
#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>

#include "wrapper_runs.h"

extern "C" {

long syscall(long number, ...) {
  setenv("SALAM_EXEC_WRAPPED", "1", 1);
  NoteWrapperRun();
  va_list arguments;
  va_start(arguments, number);
  long given[6];
  for (long& argument : given) {
    argument = va_arg(arguments, long);
  }
  va_end(arguments);
  using Syscall = long (*)(long, ...);
  const auto next = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
  return next(number, given[0], given[1], given[2], given[3], given[4], given[5]);
}

}  // extern "C"
