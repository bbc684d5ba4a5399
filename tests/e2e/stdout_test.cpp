// Where the record goes when standard output cannot take it: a pipe whose
// reader has gone, a full device. The run ends with its dated line and exit
// status 1, never silently by SIGPIPE, so that a scheduler can tell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/run.hpp"
#include "tests/harness/slapd.hpp"

namespace tarvik::testing {
namespace {

struct Ended {
  int status = -1;  // the exit status; 128 + N for a signal
  std::string err;
};

// Runs the built tarvik with standard output on out and standard error on
// err_fd, or on a file that is read back when err_fd is -1.
Ended RunOnto(const std::vector<std::string>& args, int out, int err_fd = -1,
              const std::vector<std::string>& extra_env = {}) {
  const TarvikCommand command = SpawnableTarvik(args, extra_env);
  std::string err_path = "/tmp/tarvik-stdout-err-XXXXXX";
  const int err_file = err_fd < 0 ? mkostemp(err_path.data(), O_CLOEXEC) : -1;
  if (err_fd < 0 && err_file < 0) throw std::runtime_error("mkostemp failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd < 0 ? err_file : err_fd, 2);
  // SIGPIPE as a scheduler leaves it: its default action.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, command.bin.c_str(), &actions, &attr, command.argv.data(),
                             command.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot run tarvik");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Ended e;
  if (WIFEXITED(status)) e.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.status = 128 + WTERMSIG(status);
  if (err_file >= 0) {
    close(err_file);
    e.err = ReadFile(err_path);
    unlink(err_path.c_str());
  }
  return e;
}

// A pipe whose read end is already closed: the first write to it fails.
struct ClosedPipe {
  ClosedPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    close(fds[0]);
    write_end = fds[1];
  }
  ~ClosedPipe() { close(write_end); }
  ClosedPipe(const ClosedPipe&) = delete;
  ClosedPipe& operator=(const ClosedPipe&) = delete;
  int write_end = -1;
};

class Stdout : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteConfig(GoodKeys());
    WriteFile("/opt/zimbra/bin/morvctl",
              "#!/bin/sh\ncat '" + FixturePath("daily/version.json") + "'\n", 0755);
    WriteFile("/opt/zimbra/bin/zmcontrol",
              "#!/bin/sh\ncat '" + FixturePath("daily/release.txt") + "'\n", 0755);
  }
  const Slapd server_{Fixture("hourly.ldif")};
};

TEST_F(Stdout, AClosedPipeOrAFullDeviceEndsTheRunWithItsLine) {
  struct Case {
    const char* name;
    const char* mode;
    bool full_device;  // /dev/full, else a pipe with no reader
    std::string fatal;
  };
  const Case cases[] = {
      {"hourly, closed pipe", "-hourly", false, "write /dev/stdout: broken pipe"},
      {"daily, closed pipe", "-daily", false, "write /dev/stdout: broken pipe"},
      {"hourly, full device", "-hourly", true, "write /dev/stdout: no space left on device"},
      {"daily, full device", "-daily", true, "write /dev/stdout: no space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClosedPipe pipe;
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const Ended e = RunOnto({c.mode}, c.full_device ? full : pipe.write_end);
    close(full);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(FatalMessage(e.err), c.fatal);
  }
}

// A reader that never reads, its pipe already full: the record waits at
// most the output bound for it (shortened here), then the run ends with its
// line instead of blocking until it is killed.
TEST_F(Stdout, APipeNobodyReadsEndsTheRunAfterTheBound) {
  for (const char* mode : {"-hourly", "-daily"}) {
    SCOPED_TRACE(mode);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string chunk(4096, 'x');
    while (write(fds[1], chunk.data(), chunk.size()) > 0) {
    }
    ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);
    const Ended e = RunOnto({mode}, fds[1], -1, {"TARVIK_TEST_OUTPUT_TIME_MS=300"});
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(FatalMessage(e.err), "write /dev/stdout: not read within 300 milliseconds");
  }
}

// `tarvik -hourly 2>&1 | head -c0`: the fatal line has nowhere to go
// either, and the run still ends with status 1 rather than by a signal.
TEST_F(Stdout, BothStreamsOnAClosedPipeStillExitOne) {
  for (const char* mode : {"-hourly", "-daily"}) {
    SCOPED_TRACE(mode);
    ClosedPipe pipe;
    EXPECT_EQ(RunOnto({mode}, pipe.write_end, pipe.write_end).status, 1);
  }
}

}  // namespace
}  // namespace tarvik::testing
