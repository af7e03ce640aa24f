#include "start/lock.h"

#include <errno.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "start/say.h"
#include "start/walk.h"

namespace {

// The lock file in `dir`: one byte, '0' or '1' (news). Root's is 0600, so
// that no other user can open it, let alone hold it.
int lock_file(int dir, bool create) {
  int fd = walk_checked(openat(dir, "lock", O_RDWR | WALK_OPEN | (create ? O_CREAT : 0), 0600),
                        S_IFREG, geteuid());
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return fd;
  if ((st.st_mode & 077) != 0) (void)fchmod(fd, 0600);
  if (st.st_size == 0) {
    ssize_t n = pwrite(fd, "0", 1, 0);
    (void)n;  // an empty file holds no news either
  }
  return fd;
}

void lock_close_fd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

void lock_places(uid_t uid, char places[LOCK_PLACES][40]) {
  for (int i = 0; i < LOCK_PLACES; ++i) {
    char *end = say_copy(places[i], i == 0 ? "/var/run/kelvorn" : "/tmp/kelvorn");
    if (uid != 0) {
      *end = '-';
      say_digits(end + 1, uid);
    }
  }
}

void lock_open(Lock *lock, const char places[LOCK_PLACES][40], bool create) {
  bool have = false;
  struct stat seen[LOCK_PLACES];
  for (int i = 0; i < LOCK_PLACES; ++i) {
    lock->fd[i] = lock->beacon[i] = -1;
    lock->dir[i] = walk_folder(places[i], create && !have);
    // A place that is an earlier one (/var/run a link to /tmp): its lock
    // opened twice would be in flight against itself.
    if (lock->dir[i] >= 0 && fstat(lock->dir[i], &seen[i]) != 0) lock_close_fd(&lock->dir[i]);
    for (int j = 0; j < i && lock->dir[i] >= 0; ++j)
      if (lock->dir[j] >= 0 && seen[j].st_dev == seen[i].st_dev && seen[j].st_ino == seen[i].st_ino)
        lock_close_fd(&lock->dir[i]);
    if (lock->dir[i] >= 0) lock->fd[i] = lock_file(lock->dir[i], create && !have);
    if (lock->fd[i] >= 0) have = true;
  }
}

int lock_write(const Lock *lock, char c) {
  int n = 0;
  for (int i = 0; i < LOCK_PLACES; ++i)
    if (lock->fd[i] >= 0 && pwrite(lock->fd[i], &c, 1, 0) == 1) ++n;
  return n;
}

bool lock_news(const Lock *lock) {
  for (int i = 0; i < LOCK_PLACES; ++i) {
    char c = 0;
    if (lock->fd[i] >= 0 && pread(lock->fd[i], &c, 1, 0) == 1 && c == '1') return true;
  }
  return false;
}

LockTaken lock_take(Lock *lock, bool wait) {
  bool have = false;
  for (int i = 0; i < LOCK_PLACES; ++i) {
    if (lock->fd[i] < 0) continue;
    int r;
    while ((r = flock(lock->fd[i], wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r == 0) {
      have = true;
    } else if (errno == EWOULDBLOCK) {
      lock_close(lock);
      return LOCK_IN_FLIGHT;
    } else {
      lock_close_fd(&lock->fd[i]);  // a file system without locks
    }
  }
  return have ? LOCK_TAKEN : LOCK_NONE;
}

void lock_beacons(Lock *lock) {
  for (int i = 0; i < LOCK_PLACES; ++i) {
    if (lock->fd[i] < 0 || lock->beacon[i] >= 0) continue;
    int fd = walk_checked(openat(lock->dir[i], "beacon", O_RDONLY | O_CREAT | WALK_OPEN, 0644),
                          S_IFREG, geteuid());
    // Another user's start tests it for a moment: try again a while, never
    // waiting on it for good.
    for (int tries = 0; fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0 && tries < 100; ++tries) {
      struct timespec t = {0, 10000000};
      nanosleep(&t, 0);
    }
    lock->beacon[i] = fd;
  }
}

bool lock_owner_in_flight(uid_t owner, const char places[LOCK_PLACES][40]) {
  for (int i = 0; i < LOCK_PLACES; ++i) {
    int dir = walk_checked(walk_path(places[i], false, false), S_IFDIR, owner);
    if (dir < 0) continue;
    int fd = walk_checked(openat(dir, "beacon", O_RDONLY | WALK_OPEN), S_IFREG, owner);
    close(dir);
    if (fd < 0) continue;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    if (held) return true;
  }
  return false;
}

void lock_close(Lock *lock) {
  for (int i = 0; i < LOCK_PLACES; ++i) {
    lock_close_fd(&lock->fd[i]);
    lock_close_fd(&lock->beacon[i]);
    lock_close_fd(&lock->dir[i]);
  }
}
