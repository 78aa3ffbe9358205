// Preloaded into test runs: every pidfd_open fails as on a kernel without process descriptors (or
// under a seccomp policy that refuses the call).
#include <errno.h>
#include <sys/types.h>

int pidfd_open(pid_t pid, unsigned int flags) {
  (void)pid;
  (void)flags;
  errno = ENOSYS;
  return -1;
}
