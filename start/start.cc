#include "start/start.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "start/detach.h"
#include "start/lock.h"
#include "start/offset.h"
#include "start/say.h"
#include "start/walk.h"

#ifndef KELVORN_AGENT_PATH
#define KELVORN_AGENT_PATH "/usr/bin/kelvorn"
#endif

namespace {

// The console: the log, a regular file of ours in a folder of ours or of
// root's that no one else can write (or root's sticky one), never a link,
// a FIFO or another's; or -1.
int start_log() {
  int dir = walk_path("/var/log", true, true);
  struct stat st;
  if (dir < 0) return -1;
  // Root's or ours, sticky where others can write it, by the walk; sticky
  // and ours is not enough.
  bool ok = fstat(dir, &st) == 0 && ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || st.st_uid == 0);
  int fd =
      ok ? walk_checked(openat(dir, "kelvorn.log", O_WRONLY | O_APPEND | O_CREAT | WALK_OPEN, 0644),
                        S_IFREG, geteuid())
         : -1;
  close(dir);
  return fd;
}

// Runs the agent once and waits for it: its console in the log, no proxy
// and no curl configuration of the caller's, the locks inherited. True
// when it was killed.
bool start_agent(const Lock *lock, int log, int null) {
  if (log >= 0) {
    int r = ftruncate(log, 0);
    (void)r;
  }
  pid_t pid = fork();
  if (pid == 0) {
    int out = log >= 0 ? log : null;
    (void)dup2(null, 0);
    (void)dup2(out, 1);
    (void)dup2(out, 2);
    for (int i = 0; i < LOCK_PLACES; ++i) {
      if (lock->fd[i] >= 0) (void)fcntl(lock->fd[i], F_SETFD, 0);
      if (lock->beacon[i] >= 0) (void)fcntl(lock->beacon[i], F_SETFD, 0);
    }
    // One string, so that a position-independent build relocates none.
    const char *name =
        "http_proxy\0https_proxy\0HTTPS_PROXY\0all_proxy\0ALL_PROXY\0"
        "no_proxy\0NO_PROXY\0CURL_HOME\0XDG_CONFIG_HOME\0";
    for (; *name != '\0'; name += strlen(name) + 1) (void)unsetenv(name);
    char *const argv[] = {const_cast<char *>(KELVORN_AGENT_PATH), 0};
    execv(KELVORN_AGENT_PATH, argv);
    _exit(127);
  }
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status);
}

// The report: the agent, and once more while a start left news meanwhile.
// It lets the lock go before it looks for news, and a start leaves news
// before it tries the lock: one of the two always sees the other.
void start_report(Lock *lock, const char places[LOCK_PLACES][40], bool locked, int log) {
  int null = detach_null();
  for (;;) {
    if (locked) {
      (void)lock_write(lock, '0');
      if (geteuid() == 0) lock_beacons(lock);
    }
    bool killed = start_agent(lock, log, null);
    if (!locked) return;
    lock_close(lock);
    // A killed agent's curl is still in flight, and holds the lock: a start
    // meanwhile leaves news, which is looked for once it has ended.
    if (killed) {
      lock_open(lock, places, true);
      (void)lock_take(lock, true);
      lock_close(lock);
    }
    // Taken waiting, and looked at again: another report may have taken the
    // news meanwhile.
    lock_open(lock, places, true);
    if (!lock_news(lock) || lock_take(lock, true) != LOCK_TAKEN || !lock_news(lock)) return;
  }
}

// Whether the agent cannot be run, said: a report would go out never, in
// silence, and hold the lock meanwhile.
bool start_no_agent() {
  if (access(KELVORN_AGENT_PATH, X_OK) == 0) return false;
  say("cannot run " KELVORN_AGENT_PATH ": ", strerror(errno));
  say_flush();
  return true;
}

// The caller's status once the report is forked, or not.
int start_forked(pid_t pid) {
  if (pid >= 0) return 0;
  say("cannot fork: no report");
  say_flush();
  return 1;
}

}  // namespace

int start_run(StartMode mode) {
  umask(022);
  // Our own descriptors above 2, whatever the caller left closed.
  int fd;
  while ((fd = detach_null()) >= 0 && fd <= 2) (void)fcntl(fd, F_SETFD, 0);
  if (fd >= 0) close(fd);
  if (start_no_agent()) return 1;
  char places[LOCK_PLACES][40];
  lock_places(0, places);
  if (geteuid() != 0 && lock_owner_in_flight(0, places)) {
    if (mode == START_NEWS) say("root's report is in flight: none beside it, and no news for it");
    say_flush();
    return 0;
  }
  lock_places(geteuid(), places);
  Lock lock;
  lock_open(&lock, places, true);
  bool news = mode != START_NEWS || lock_write(&lock, '1') > 0;
  LockTaken taken = lock_take(&lock, false);
  if (taken == LOCK_IN_FLIGHT && !news) {
    say("the lock cannot take news (read-only or full): the report goes out whatever is in flight");
    taken = LOCK_NONE;
  } else if (taken == LOCK_IN_FLIGHT) {
    return 0;
  } else if (taken == LOCK_NONE) {
    say("no lock in /var/run or /tmp (read-only, full, or another's): the report goes out whatever "
        "is in flight");
  }
  if (taken != LOCK_TAKEN) lock_close(&lock);
  int log = start_log();
  if (log < 0)
    say("cannot write /var/log/kelvorn.log; the report goes out, its console to /dev/null");
  say_flush();
  pid_t pid = fork();
  if (pid == 0) {
    DetachKeep keep;
    keep.n = 0;
    detach_keep(&keep, log);
    for (int i = 0; i < LOCK_PLACES; ++i) {
      detach_keep(&keep, lock.fd[i]);
      detach_keep(&keep, lock.dir[i]);
    }
    detach(&keep);
    start_report(&lock, places, taken == LOCK_TAKEN, log);
    _exit(0);
  }
  return start_forked(pid);
}

int start_spread(unsigned long window) {
  if (start_no_agent()) return 1;
  unsigned long wait = offset_mine(window);
  // The wait holds no lock: a start at boot or on a lease meanwhile
  // reports at once, and this one then finds it in flight, or ended.
  pid_t pid = fork();
  if (pid == 0) {
    DetachKeep none;
    none.n = 0;
    detach(&none);
    struct timespec t = {static_cast<time_t>(wait), 0};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
    _exit(start_run(START_IF_IDLE));
  }
  return start_forked(pid);
}
