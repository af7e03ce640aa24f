#include "start/round.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

// The report's alarm: C linkage, as a signal handler's must be.
extern "C" void round_expired(int /*signal*/) { (void)kill(0, SIGKILL); }

namespace {

// Runs the agent once: its console in the log, truncated first unless
// `after` (the start's line, which the first run follows), no proxy and no
// curl configuration of the caller's, the locks and `beacons` inherited.
pid_t round_agent(const Lock *lock, const int *beacons, int log, const char *agent, bool after) {
  if (log >= 0 && !after) {
    int r = ftruncate(log, 0);
    (void)r;
  }
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Standard input, and without a log the console, are the detach's.
  if (log >= 0) {
    (void)dup2(log, 1);
    (void)dup2(log, 2);
  }
  for (int i = 0; i < LOCK_PLACES; ++i) {
    if (lock->fd[i] >= 0) (void)fcntl(lock->fd[i], F_SETFD, 0);
    if (beacons[i] >= 0) (void)fcntl(beacons[i], F_SETFD, 0);
  }
  // One string, so that a position-independent build relocates none.
  const char *name =
      "http_proxy\0https_proxy\0HTTPS_PROXY\0all_proxy\0ALL_PROXY\0"
      "no_proxy\0NO_PROXY\0CURL_HOME\0XDG_CONFIG_HOME\0";
  for (; *name != '\0'; name += strlen(name) + 1) (void)unsetenv(name);
  char *const argv[] = {const_cast<char *>(agent), 0};
  execv(agent, argv);
  _exit(127);
}

}  // namespace

void round_bound(unsigned int seconds) {
  (void)signal(SIGALRM, round_expired);
  (void)alarm(seconds);
}

int round_wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  (void)alarm(0);
  return status;
}

// A start leaves news before it tries the lock, and a report lets the lock
// go before it looks for news: one of the two always sees the other.
void round_report(Lock *lock, const LockNames *names, int log, const char *agent,
                  const LockNames *owner) {
  bool locked = false;
  // Root's beacons, held to the report's end: no gap between its runs.
  int beacons[LOCK_PLACES];
  for (int i = 0; i < LOCK_PLACES; ++i) {
    locked = locked || lock->fd[i] >= 0;
    beacons[i] = lock->beacon[i];
    lock->beacon[i] = -1;
  }
  for (bool first = true;; first = false) {
    if (owner != 0 && lock_owner_in_flight(owner)) return;
    if (locked) (void)lock_write(lock, false);
    pid_t pid = round_agent(lock, beacons, log, agent, first);
    if (!locked) round_bound(ROUND_BOUND);
    if (pid > 0) (void)round_wait(pid);
    // Without a lock nothing counts what the agent left behind (its curl,
    // its shell's child): it ends now, with the report's group.
    if (!locked) {
      round_expired(0);
      return;
    }
    // Whatever ended the agent, what of it still holds the lock (curl, the
    // shell's child) is waited for: a start meanwhile left news and went.
    lock_close(lock);
    lock_open(lock, names, true);
    (void)lock_take(lock, true);
    lock_close(lock);
    // Taken waiting, and looked at again: another report may have taken
    // the news meanwhile.
    lock_open(lock, names, true);
    if (!lock_news(lock) || lock_take(lock, true) != LOCK_TAKEN || !lock_news(lock)) return;
  }
}
