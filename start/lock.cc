#include "start/lock.h"

#include <errno.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "start/walk.h"

void lock_open(Lock *lock, const char *const *places) {
  for (int i = 0; i < LOCK_PLACES; ++i) {
    int how = WALK_CREATE;
    if (i == 1) how = lock->fd[0] < 0 ? WALK_CREATE | WALK_CLAIM : 0;  // where the first is not had
    int fd = walk_open(places[i], how | WALK_OURS, "lock", O_RDWR | (how != 0 ? O_CREAT : 0), 0600);
    // 0600: no other user may open it, let alone hold it and stop reports.
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)fchmod(fd, 0600);
    lock->fd[i] = fd;
  }
  // One file twice would be in flight against itself.
  struct stat a;
  struct stat b;
  if (lock->fd[0] >= 0 && lock->fd[1] >= 0 && fstat(lock->fd[0], &a) == 0 &&
      fstat(lock->fd[1], &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    close(lock->fd[1]);
    lock->fd[1] = -1;
  }
}

int lock_news(const Lock *lock, int give) {
  int n = 0;
  struct stat st;
  for (int i = 0; i < LOCK_PLACES; ++i)
    if (lock->fd[i] >= 0 && (give == LOCK_LOOK ? fstat(lock->fd[i], &st) == 0 && st.st_size > 0
                                               : ftruncate(lock->fd[i], give) == 0))
      ++n;
  return n;
}

LockTaken lock_take(Lock *lock, bool wait) {
  LockTaken taken = LOCK_NONE;  // a file system without locks counts nothing
  for (int i = 0; i < LOCK_PLACES; ++i) {
    if (lock->fd[i] >= 0 && flock(lock->fd[i], wait ? LOCK_EX : LOCK_EX | LOCK_NB) == 0)
      taken = LOCK_TAKEN;
    else if (lock->fd[i] >= 0 && errno == EWOULDBLOCK) {
      lock_close(lock);
      return LOCK_IN_FLIGHT;
    }
  }
  return taken;
}

void lock_close(Lock *lock) {
  for (int i = 0; i < LOCK_PLACES; ++i) {
    if (lock->fd[i] >= 0) close(lock->fd[i]);
    lock->fd[i] = -1;
  }
}
