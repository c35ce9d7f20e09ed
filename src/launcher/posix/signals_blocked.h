#pragma once

#include <pthread.h>
#include <signal.h>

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
