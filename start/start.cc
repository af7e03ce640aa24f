#include "start/start.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "start/detach.h"
#include "start/offset.h"
#include "start/say.h"
#include "start/walk.h"

#ifndef KELVORN_AGENT_PATH
#define KELVORN_AGENT_PATH "/usr/bin/kelvorn"
#endif
#define START_UNCOUNTED ": the report goes out uncounted, for 30 minutes at most"

extern "C" void start_expired(int /*signal*/) { (void)kill(0, SIGKILL); }

namespace {

const char *const kPlaces[LOCK_PLACES] = {"/var/run/kelvorn", "/tmp/kelvorn"};

// Said at once: a report that cannot run it would hold the lock in silence.
bool start_no_agent() {
  if (access(KELVORN_AGENT_PATH, X_OK) == 0) return false;
  say_line("cannot run " KELVORN_AGENT_PATH ": ", strerror(errno));
  return true;
}

// A child detached from the caller, keeping `keep`; -1 said.
pid_t start_fork(const int *keep, int n) {
  pid_t pid = fork();
  if (pid == 0) detach(keep, n);
  if (pid < 0) say_line("cannot fork: no report");
  return pid;
}

// The agent run and waited for: its console in the log (emptied, but not
// `after` the start's line), no proxy or curl file of the caller's.
void start_agent(const Lock *lock, int log, const char *agent, bool after) {
  if (log >= 0 && !after && ftruncate(log, 0) != 0) log = -1;
  pid_t pid = fork();
  if (pid > 0) (void)waitpid(pid, 0, 0);
  if (pid != 0) return;
  if (log >= 0) (void)(dup2(log, 1) | dup2(log, 2));
  for (int i = 0; i < LOCK_PLACES; ++i)
    if (lock->fd[i] >= 0) (void)fcntl(lock->fd[i], F_SETFD, 0);
  const char *name =  // one string: a PIE relocates none
      "http_proxy\0https_proxy\0HTTPS_PROXY\0all_proxy\0ALL_PROXY\0no_proxy\0NO_PROXY\0"
      "CURL_HOME\0XDG_CONFIG_HOME\0";
  for (; *name != '\0'; name += strlen(name) + 1) (void)unsetenv(name);
  char *const argv[] = {const_cast<char *>(agent), 0};
  execv(agent, argv);
  _exit(127);
}

// The lock, a plain start's news given first; LOCK_NONE, said, if neither.
LockTaken start_lock(Lock *lock, const char *const *places, StartMode mode) {
  lock_open(lock, places);
  bool news = mode != START_NEWS || lock_news(lock, 1) > 0;
  LockTaken taken = lock_take(lock, false);
  if (taken == LOCK_TAKEN || (taken == LOCK_IN_FLIGHT && news)) return taken;
  say(taken == LOCK_IN_FLIGHT
          ? "the lock cannot take news (read-only or full)"
          : "no lock in /var/run or /tmp (read-only, full, another's, or no descriptor left)",
      START_UNCOUNTED);
  lock_close(lock);
  return LOCK_NONE;
}

}  // namespace

void start_bound(unsigned int seconds) {
  (void)signal(SIGALRM, start_expired);
  (void)alarm(seconds);
}

// A start gives news before it tries the lock, a report lets the lock go
// before it looks for news: one of the two sees the other.
void start_report(Lock *lock, const char *const *places, int log, const char *agent) {
  if (lock->fd[0] < 0 && lock->fd[1] < 0) {
    // Nothing counts what the agent leaves (its curl): it ends with us.
    start_bound(START_MINUTES * 60);
    start_agent(lock, log, agent, true);
    start_expired(0);
  }
  for (bool first = true;; first = false) {
    (void)lock_news(lock, 0);
    start_agent(lock, log, agent, first);
    // Its curl waited for, the lock let go; news looked for, again once taken.
    lock_close(lock);
    lock_open(lock, places);
    (void)lock_take(lock, true);
    lock_close(lock);
    lock_open(lock, places);
    if (lock_news(lock, LOCK_LOOK) == 0 || lock_take(lock, true) != LOCK_TAKEN ||
        lock_news(lock, LOCK_LOOK) == 0)
      _exit(0);
  }
}

int start_run(StartMode mode) {
  if (start_no_agent()) return 1;
  Lock lock;
  if (start_lock(&lock, kPlaces, mode) == LOCK_IN_FLIGHT) return 0;
  // The line in the log too: --spread's start says it nowhere else.
  int log = walk_open("/var/log", WALK_CREATE | WALK_FOLLOW, "kelvorn.log",
                      O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (log < 0) say("cannot write /var/log/kelvorn.log: its console goes to /dev/null");
  say_flush(log);
  const int keep[] = {log, lock.fd[0], lock.fd[1]};
  pid_t pid = start_fork(keep, 3);
  if (pid == 0) start_report(&lock, kPlaces, log, KELVORN_AGENT_PATH);
  return pid < 0 ? 1 : 0;
}

int start_spread(unsigned long window) {
  if (start_no_agent()) return 1;
  unsigned long wait = offset_mine(window);
  // No lock while it waits: a lease's start meanwhile reports at once.
  pid_t pid = start_fork(0, 0);
  if (pid == 0) {
    (void)sleep(static_cast<unsigned int>(wait));  // no handler: whole
    _exit(start_run(START_IF_IDLE));
  }
  return pid < 0 ? 1 : 0;
}
