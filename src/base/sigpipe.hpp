// Writing to a pipe or a connection whose reader has gone, without dying of
// SIGPIPE: the write fails with EPIPE instead, and the caller reports it.
#pragma once

#include <signal.h>

namespace tarvik {

// Blocks SIGPIPE for the scope; one raised inside it is taken off the
// pending set before the mask is restored, so that it is never delivered.
// A SIGPIPE already pending when the scope began is left as it was.
class SigpipeBlock {
 public:
  SigpipeBlock();
  ~SigpipeBlock();
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t old_{};
  bool pending_before_ = false;
};

}  // namespace tarvik
