// Runs a command as if on Linux 3.10 (RHEL 7's kernel), as far as system
// calls go: every x86-64 system call that came later (number 314,
// sched_setattr, and up) fails with ENOSYS, as it would there, for the
// command and everything it starts.
//
//   old_kernel COMMAND [ARG...]
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: old_kernel COMMAND [ARG...]\n");
    return 2;
  }
  // finit_module (313) is the last system call of Linux 3.10 on x86-64.
  constexpr unsigned kFirstNewer = 314;
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      // (x32 calls, numbered from 2^30, fail too; the collector makes none.)
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kFirstNewer, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    perror("old_kernel: seccomp");
    return 2;
  }
  execvp(argv[1], argv + 1);
  perror("old_kernel: exec");
  return 127;
}
