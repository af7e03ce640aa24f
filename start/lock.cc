#include "start/lock.h"

#include <errno.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "start/offset.h"
#include "start/say.h"
#include "start/walk.h"

namespace {

// The lock file in `dir`. Root's is 0600, so that no other user can open
// it, let alone hold it.
int lock_file(int dir, bool create) {
  int fd = walk_file(dir, "lock", O_RDWR | (create ? O_CREAT : 0), 0600, geteuid());
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)fchmod(fd, 0600);
  return fd;
}

void lock_close_fd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Whether place `i`'s folder is an earlier place's (/var/run a link to
// /tmp): its lock opened twice would be in flight against itself.
bool lock_seen(const Lock *lock, int i) {
  struct stat a;
  struct stat b;
  if (fstat(lock->dir[i], &a) != 0) return true;
  for (int j = 0; j < i; ++j)
    if (lock->dir[j] >= 0 && fstat(lock->dir[j], &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
      return true;
  return false;
}

// Opens the places after the first: each real folder of `owner`'s in
// `tmp` named `name` or `name`.SUFFIX. How many such there are.
int lock_scan(Lock *lock, int tmp, const char *name, uid_t owner) {
  WalkList list;
  list.at = list.end = 0;
  (void)lseek(tmp, 0, SEEK_SET);
  size_t n = strlen(name);
  int found = 0;
  const char *entry;
  for (int i = 1; i < LOCK_PLACES && (entry = walk_list(tmp, &list)) != 0;) {
    if (strncmp(entry, name, n) != 0 ||
        (entry[n] != '\0' && (entry[n] != '.' || entry[n + 1] == 0)))
      continue;
    lock->dir[i] =
        walk_checked(openat(tmp, entry, O_RDONLY | O_DIRECTORY | WALK_OPEN), S_IFDIR, owner);
    if (lock->dir[i] < 0) continue;
    ++found;
    if (lock_seen(lock, i))
      lock_close_fd(&lock->dir[i]);
    else
      ++i;
  }
  return found;
}

// A folder of ours in `tmp`: `name`, or where that is another's, `name`
// and a random suffix.
void lock_make(int tmp, const char *name) {
  char fresh[48];
  char *end = say_copy(fresh, name);
  for (int tries = 0;
       mkdirat(tmp, tries == 0 ? name : fresh, 0755) != 0 && errno == EEXIST && tries < 16;
       ++tries) {
    unsigned long random = offset_random();
    *end = '.';
    for (int i = 1; i <= 6; ++i, random >>= 4) end[i] = "0123456789abcdef"[random & 15];
    end[7] = '\0';
  }
}

}  // namespace

void lock_names(uid_t uid, LockNames *names) {
  names->uid = uid;
  char *run = say_copy(names->run, "/var/run/kelvorn");
  char *tmp = say_copy(names->tmp, "/tmp/kelvorn");
  if (uid != 0) {
    *run = *tmp = '-';
    say_digits(run + 1, uid);
    say_digits(tmp + 1, uid);
  }
}

void lock_open(Lock *lock, const LockNames *names, bool create) {
  for (int i = 0; i < LOCK_PLACES; ++i) lock->dir[i] = lock->fd[i] = lock->beacon[i] = -1;
  lock->dir[0] = walk_checked(walk_path(names->run, create, false), S_IFDIR, names->uid);
  if (lock->dir[0] >= 0) lock->fd[0] = lock_file(lock->dir[0], create);
  bool make = create && lock->fd[0] < 0;
  char parent[sizeof names->tmp];
  say_copy(parent, names->tmp);
  char *name = strrchr(parent, '/');
  if (name == 0) return;
  *name++ = '\0';
  int tmp = walk_path(parent, false, true);
  if (tmp >= 0 && lock_scan(lock, tmp, name, names->uid) == 0 && make) {
    lock_make(tmp, name);
    (void)lock_scan(lock, tmp, name, names->uid);
  }
  if (tmp >= 0) close(tmp);
  for (int i = 1; i < LOCK_PLACES; ++i)
    if (lock->dir[i] >= 0) lock->fd[i] = lock_file(lock->dir[i], make);
}

int lock_write(const Lock *lock, bool news) {
  int n = 0;
  for (int i = 0; i < LOCK_PLACES; ++i)
    if (lock->fd[i] >= 0 && ftruncate(lock->fd[i], news ? 1 : 0) == 0) ++n;
  return n;
}

bool lock_news(const Lock *lock) {
  struct stat st;
  for (int i = 0; i < LOCK_PLACES; ++i)
    if (lock->fd[i] >= 0 && fstat(lock->fd[i], &st) == 0 && st.st_size > 0) return true;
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
  // Another user's start tests one for a moment: try again a while, a
  // second at most for them all, never waiting on one for good.
  int tries = 0;
  for (int i = 0; i < LOCK_PLACES; ++i) {
    if (lock->fd[i] < 0 || lock->beacon[i] >= 0) continue;
    int fd = walk_file(lock->dir[i], "beacon", O_RDONLY | O_CREAT, 0644, geteuid());
    for (; fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0 && tries < 100; ++tries) {
      struct timespec t = {0, 10000000};
      nanosleep(&t, 0);
    }
    lock->beacon[i] = fd;
  }
}

bool lock_owner_in_flight(const LockNames *owner) {
  Lock lock;
  lock_open(&lock, owner, false);
  bool held = false;
  for (int i = 0; i < LOCK_PLACES && !held; ++i) {
    int fd = lock.dir[i] < 0 ? -1 : walk_file(lock.dir[i], "beacon", O_RDONLY, 0, owner->uid);
    held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0) close(fd);
  }
  lock_close(&lock);
  return held;
}

void lock_close(Lock *lock) {
  for (int i = 0; i < LOCK_PLACES; ++i) {
    lock_close_fd(&lock->fd[i]);
    lock_close_fd(&lock->beacon[i]);
    lock_close_fd(&lock->dir[i]);
  }
}
