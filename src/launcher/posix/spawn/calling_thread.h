#pragma once

#include <pthread.h>
#include <signal.h>

#include <cerrno>

// What a start does to the calling thread's own state, and gives back.

// Turns the calling thread's cancellation off for as long as it lives, and
// gives the thread back its own state after. The Windows calls that stand in
// here always return; a cancellation acted on inside one would leave a child
// or a descriptor that nobody holds. Like glibc's posix_spawn, they put it off
// until the caller's next cancellation point.
class CancellationOff {
 public:
  CancellationOff() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &caller_state_); }
  ~CancellationOff() { pthread_setcancelstate(caller_state_, nullptr); }
  CancellationOff(const CancellationOff&) = delete;
  CancellationOff& operator=(const CancellationOff&) = delete;

 private:
  int caller_state_ = PTHREAD_CANCEL_ENABLE;
};

// Blocks every signal of the calling thread for as long as it lives, and
// gives the thread its own mask back after: a new child inherits the mask,
// so no signal reaches it before it has set the caller's handlers aside.
// Only across the making of the child: a filter that traps a call of the
// caller's (SIGSYS, for the caller's handler to answer) kills a caller that
// has it blocked.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    error_ = pthread_sigmask(SIG_SETMASK, &all, &caller_mask_);
  }
  ~SignalsBlocked() {
    if (error_ == 0) {
      pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
    }
  }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

  // 0 once every signal is blocked, else why not: no child may be made.
  int error() const { return error_; }

 private:
  sigset_t caller_mask_{};
  int error_;
};

// Repeats a system call for as long as a signal interrupts it, as every wait
// and read of the stand-in must: a caller's signal handler is no failure.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  auto result = call();
  while (result == -1 && errno == EINTR) {
    result = call();
  }
  return result;
}
