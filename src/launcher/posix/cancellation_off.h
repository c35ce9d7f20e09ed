#pragma once

#include <pthread.h>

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
