#include "start/start.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "start/detach.h"
#include "start/lock.h"
#include "start/offset.h"
#include "start/round.h"
#include "start/say.h"
#include "start/walk.h"

#ifndef KELVORN_AGENT_PATH
#define KELVORN_AGENT_PATH "/usr/bin/kelvorn"
#endif

// What a start that cannot count reports says it does (round.h's bound).
#define START_UNCOUNTED "the report goes out whatever is in flight, for 30 minutes at most"

namespace {

// The console: the log, a regular file of ours in a folder of ours or of
// root's that no one else can write (or root's sticky one), never a link,
// a FIFO or another's; or -1.
int start_log() {
  int dir = walk_path("/var/log", true, true);
  struct stat st;
  int fd = -1;
  if (dir < 0) return -1;
  // Root's or ours, sticky where others can write it, by the walk; sticky
  // and ours is not enough.
  if (fstat(dir, &st) == 0 && ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || st.st_uid == 0)) {
    // Where others can write the folder, a log of ours with another name
    // (root's, linked from elsewhere; a file of root's, linked here) is
    // not written: a file of its own takes its name.
    struct stat log;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        fstatat(dir, "kelvorn.log", &log, AT_SYMLINK_NOFOLLOW) == 0 && log.st_nlink > 1 &&
        log.st_uid == geteuid())
      (void)unlinkat(dir, "kelvorn.log", 0);
    fd = walk_file(dir, "kelvorn.log", O_WRONLY | O_APPEND | O_CREAT, 0644, geteuid());
  }
  close(dir);
  return fd;
}

// Whether the agent cannot be run, said: a report would go out never, in
// silence, and hold the lock meanwhile.
bool start_no_agent() {
  if (access(KELVORN_AGENT_PATH, X_OK) == 0) return false;
  say("cannot run " KELVORN_AGENT_PATH ": ", strerror(errno));
  say_flush();
  return true;
}

// Why a place could not be had: `usual`, or where the last open failed for
// want of a descriptor, the caller's descriptors filling its limit.
const char *start_why(const char *usual) {
  return errno == EMFILE || errno == ENFILE ? " (too many open descriptors)" : usual;
}

// The caller's status once the report is forked, or not.
int start_forked(pid_t pid) {
  if (pid >= 0) return 0;
  say("cannot fork: no report");
  say_flush();
  return 1;
}

}  // namespace

LockTaken start_lock(Lock *lock, const LockNames *names, StartMode mode, bool beacons) {
  errno = 0;
  lock_open(lock, names, true);
  bool news = mode != START_NEWS || lock_write(lock, true) > 0;
  LockTaken taken = lock_take(lock, false);
  if (taken == LOCK_TAKEN) {
    if (beacons) lock_beacons(lock);
    // The report needs the files alone: the folders make room for the log.
    for (int i = 0; i < LOCK_PLACES; ++i) {
      if (lock->dir[i] >= 0) close(lock->dir[i]);
      lock->dir[i] = -1;
    }
    return taken;
  }
  if (taken == LOCK_IN_FLIGHT && news) return taken;
  if (taken == LOCK_IN_FLIGHT) {
    say("the lock cannot take news (read-only or full): " START_UNCOUNTED);
  } else {
    char line[80];
    say_copy(say_copy(say_copy(line, "no lock in /var/run or /tmp"),
                      start_why(" (read-only, full, or another's)")),
             ": ");
    say(line, START_UNCOUNTED);
  }
  lock_close(lock);
  return LOCK_NONE;
}

int start_run(StartMode mode) {
  umask(022);
  // Our own descriptors above 2, whatever the caller left closed.
  int fd;
  while ((fd = detach_null()) >= 0 && fd <= 2) (void)fcntl(fd, F_SETFD, 0);
  if (fd >= 0) close(fd);
  if (start_no_agent()) return 1;
  LockNames root;
  lock_names(0, &root);
  bool other = geteuid() != 0;
  if (other && lock_owner_in_flight(&root)) {
    if (mode == START_NEWS) say("root's report is in flight: none beside it, and no news for it");
    say_flush();
    return 0;
  }
  LockNames names;
  lock_names(geteuid(), &names);
  Lock lock;
  if (start_lock(&lock, &names, mode, !other) == LOCK_IN_FLIGHT) return 0;
  errno = 0;
  int log = start_log();
  if (log < 0) {
    say("cannot write /var/log/kelvorn.log", start_why(""));
    say("the report goes out, its console to /dev/null");
  }
  // The line in the log too, emptied first, the first run's console after
  // it: a start detached from its caller (--spread's) says it there.
  if (log >= 0) {
    int r = ftruncate(log, 0);
    (void)r;
  }
  say_flush(log);
  pid_t pid = fork();
  if (pid == 0) {
    DetachKeep keep;
    keep.n = 0;
    detach_keep(&keep, log);
    for (int i = 0; i < LOCK_PLACES; ++i) {
      detach_keep(&keep, lock.fd[i]);
      detach_keep(&keep, lock.beacon[i]);
    }
    detach(&keep);
    round_report(&lock, &names, log, KELVORN_AGENT_PATH, other ? &root : 0);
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
