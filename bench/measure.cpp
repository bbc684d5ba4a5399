// Runs one command with its standard output sent to a file and prints how
// long it took, how much memory it needed at most and how much processor
// time it used: "WALL_MS MAXRSS_KB CPU_MS". The peak is the largest resident
// set of the command and of every process it waited for, as the kernel
// reports it to wait4, so a script's figure is that of its largest child;
// the processor time (user and system) is the command's and its children's.
//
//   measure [-e ERR] OUT COMMAND [ARG...]   -e: the command's standard error
//                                           goes to ERR
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double MsOf(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

int Open(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) return fd;
  (void)std::fprintf(stderr, "measure: %s: %s\n", path, std::strerror(errno));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  const char* errPath = nullptr;
  if (argc > 2 && std::strcmp(argv[1], "-e") == 0) {
    errPath = argv[2];
    arg = 3;
  }
  if (argc - arg < 2) {
    (void)std::fprintf(stderr, "usage: measure [-e ERR] OUT COMMAND [ARG...]\n");
    return 2;
  }
  const int out = Open(argv[arg]);
  const int err = errPath != nullptr ? Open(errPath) : STDERR_FILENO;
  char** command = argv + arg + 1;
  const double start = NowMs();
  pid_t pid = fork();
  if (pid < 0) {
    (void)std::fprintf(stderr, "measure: fork: %s\n", std::strerror(errno));
    return 1;
  }
  if (pid == 0) {
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execvp(command[0], command);
    (void)std::fprintf(stderr, "measure: %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      (void)std::fprintf(stderr, "measure: wait4: %s\n", std::strerror(errno));
      return 1;
    }
  }
  const double wall = NowMs() - start;
  const double cpu = MsOf(usage.ru_utime) + MsOf(usage.ru_stime);
  (void)std::printf("%.3f %ld %.3f\n", wall, usage.ru_maxrss, cpu);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  (void)std::fprintf(stderr, "measure: %s ended with status %d\n", command[0], status);
  return 1;
}
