/*
 * Makes the pipe in one call or in three, handing back errno's value instead of -1.
 */
#include "close_on_exec_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int CloseOnExecPipe(int (&fds)[2]) {
#if SALAM_HAVE_PIPE2
  return pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
#else
  if (pipe(fds) != 0) {
    return errno;
  }
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return 0;
#endif
}
