// One report in flight at most: the kernel's flock(2) on root's lock files,
// news for the report in flight in their size.
#ifndef KELVORN_START_LOCK_H_
#define KELVORN_START_LOCK_H_

// /var/run's lock file, then /tmp's (where /var/run has none at boot).
enum { LOCK_PLACES = 2 };
struct Lock {
  int fd[LOCK_PLACES];  // -1: none
};
enum LockTaken { LOCK_TAKEN, LOCK_IN_FLIGHT, LOCK_NONE };

// The lock file (0600) in each of the `places` that is a folder of ours
// alone: the first's made, or where it cannot be, the second's, another's
// at its name claimed. The second left where it is the first (a link).
void lock_open(Lock *lock, const char *const *places);
// News, each file's size (it needs no free block): `give` 1 or 0 gives or
// clears it, the files that took it; LOCK_LOOK: the files holding news.
enum { LOCK_LOOK = -1 };
int lock_news(const Lock *lock, int give);
// flock(2)s each, waiting or not: LOCK_IN_FLIGHT (all closed) when one is
// held elsewhere, LOCK_NONE when none could be had.
LockTaken lock_take(Lock *lock, bool wait);
void lock_close(Lock *lock);

#endif  // KELVORN_START_LOCK_H_
