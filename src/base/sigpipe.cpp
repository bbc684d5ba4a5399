/*
 * Masks SIGPIPE and later drains it for the calling thread alone, so both ends of the scope must
 * run on one thread.
 */
#include "base/sigpipe.hpp"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace tarvik {

SigpipeBlock::SigpipeBlock() {
  sigset_t set;
  sigpending(&set);
  pending_before_ = sigismember(&set, SIGPIPE) == 1;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

SigpipeBlock::~SigpipeBlock() {
  sigset_t set;
  sigpending(&set);
  if (!pending_before_ && sigismember(&set, SIGPIPE) == 1) {
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    timespec now{};
    // The zeroed timeout makes this a poll that never waits; only an interrupted call is retried.
    while (sigtimedwait(&set, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace tarvik
