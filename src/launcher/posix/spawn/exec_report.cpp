#include "exec_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "caller_descriptors.h"
#include "calling_thread.h"

int OpenExecReport(ExecReport& report, ChildPlan& plan) {
  int fds[2];
  if (const int error = CloseOnExecPipe(fds); error != 0) {
    return error;
  }
  report = {fds[0], fds[1]};
  plan.report = fds[1];
  plan.sweep.start[2] = fds[0];
  plan.sweep.start[3] = fds[1];
  plan.shares_memory = false;
  plan.execing = false;
  plan.error = 0;
  return 0;
}

int ExecError(const ChildPlan& plan, ExecReport& report) {
  if (plan.shares_memory) {
    return plan.error != 0 || plan.execing ? plan.error : ECANCELED;
  }
  // Memory known to be shared, and no mark: the child was killed before its
  // first step.
  if (plan.sweep.list_first) {
    return ECANCELED;
  }
  // Only the child's end may keep the pipe open.
  close(report.write_end);
  report.write_end = -1;
  int error = 0;
  const ssize_t got = RetryOnInterrupt([&] { return read(report.read_end, &error, sizeof error); });
  return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

void CloseExecReport(ExecReport& report) {
  for (int* end : {&report.read_end, &report.write_end}) {
    if (*end >= 0) {
      close(*end);
      *end = -1;
    }
  }
}
