/* Runs one program and reports what it cost, for the benchmark:
 *
 *   measure FIGURES_FILE PROGRAM [ARGUMENTS...]
 *
 * The program inherits the standard streams. When it has ended, one line goes
 * to FIGURES_FILE: wall time in microseconds, user and system CPU time in
 * microseconds, peak resident set size in KiB and the exit status (128 plus
 * the signal number for a killed program).
 *
 * Linked statically and small, so that the peak RSS the kernel reports for
 * the child, which includes the pages mapped before exec, stays the child's. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long micros(struct timespec t) { return t.tv_sec * 1000000LL + t.tv_nsec / 1000; }

int main(int argc, char **argv) {
  if (argc < 3) {
    fputs("usage: measure FIGURES_FILE PROGRAM [ARGUMENTS...]\n", stderr);
    return 2;
  }
  FILE *figures = fopen(argv[1], "w");
  if (!figures) {
    perror(argv[1]);
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pid == 0) {
    fclose(figures);
    execv(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  fprintf(figures, "%lld %lld %lld %ld %d\n", micros(end) - micros(start),
          usage.ru_utime.tv_sec * 1000000LL + usage.ru_utime.tv_usec,
          usage.ru_stime.tv_sec * 1000000LL + usage.ru_stime.tv_usec, usage.ru_maxrss, code);
  return fclose(figures) == 0 ? 0 : 2;
}
