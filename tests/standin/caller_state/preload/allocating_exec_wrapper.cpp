// An execve wrapper that allocates before it execs, as one that logs does.
// Run in a child that borrows its caller's memory, it would allocate from
// the caller's heap, perhaps under a lock that another thread of the
// caller's held when the child was made.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "wrapper_runs.h"

extern "C" {

int execve(const char* path, char* const argv[], char* const envp[]) {
  if (void* line = std::malloc(std::strlen(path) + 1); line != nullptr) {
    std::strcpy(static_cast<char*>(line), path);
    NoteWrapperRun();
    std::free(line);
  }
  using Execve = int (*)(const char*, char* const[], char* const[]);
  const auto next = reinterpret_cast<Execve>(dlsym(RTLD_NEXT, "execve"));
  return next(path, argv, envp);
}

}  // extern "C"
