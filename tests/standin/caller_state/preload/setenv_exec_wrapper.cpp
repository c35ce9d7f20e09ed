// An execve wrapper of the kind that exec loggers and tools faking a root
// directory preload: it changes the environment before it execs. Run in a
// child that borrows its caller's memory, it would change the caller's.
#include <dlfcn.h>

#include <cstdlib>

#include "wrapper_runs.h"

extern "C" {

int execve(const char* path, char* const argv[], char* const envp[]) {
  setenv("SALAM_EXEC_WRAPPED", "1", 1);
  NoteWrapperRun();
  using Execve = int (*)(const char*, char* const[], char* const[]);
  const auto next = reinterpret_cast<Execve>(dlsym(RTLD_NEXT, "execve"));
  return next(path, argv, envp);
}

}  // extern "C"
