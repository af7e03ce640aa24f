// At most one report in flight: the kernel's flock(2) on lock files of the
// start's user, and news for the report in flight in their size.
#ifndef KELVORN_START_LOCK_H_
#define KELVORN_START_LOCK_H_

#include <sys/types.h>

// The lock's places: /var/run's first, then the user's folders in /tmp.
// Only starts that each found none there and made one at once leave more
// than one in /tmp; places past these four would not be seen.
enum { LOCK_PLACES = 4 };

// The names of user `uid`'s places: `run` in /var/run, and `tmp`, whose
// last name is that of its places in its folder (/tmp): that name, or
// where another user took it, that name, a dot and a random suffix.
struct LockNames {
  uid_t uid;
  char run[40];
  char tmp[40];
};

// What a start or a report holds: each place's folder, lock file and (for
// root) beacon, -1 where it has none.
struct Lock {
  int dir[LOCK_PLACES];
  int fd[LOCK_PLACES];
  int beacon[LOCK_PLACES];
};

enum LockTaken { LOCK_TAKEN, LOCK_IN_FLIGHT, LOCK_NONE };

// Root's are /var/run/kelvorn and /tmp/kelvorn, another user's
// /var/run/kelvorn-UID and /tmp/kelvorn-UID, so that no user takes root's.
void lock_names(uid_t uid, LockNames *names);
// Opens the places that are real folders of the user's that no one else
// can write (/var/run's made 0755 where `create` and missing), found in
// /tmp by owner and mode, not by a name another can take; and their lock
// files, made in /var/run's where it can take one, else in every place in
// /tmp, which gets one of its own where it has none. Nothing is locked yet.
void lock_open(Lock *lock, const LockNames *names, bool create);
// Gives (`news`) or clears news: each lock file's size, 1 or 0, which
// needs no free block. The number of files that took it.
int lock_write(const Lock *lock, bool news);
// Whether any lock file holds news.
bool lock_news(const Lock *lock);
// flock(2)s every lock file, waiting or not. LOCK_IN_FLIGHT (none kept)
// when one is held elsewhere, LOCK_NONE when none could be had.
LockTaken lock_take(Lock *lock, bool wait);
// Root's beacons, world-readable, which root's report holds shared.
void lock_beacons(Lock *lock);
// Whether the report of the user of `owner` (root's names) is in flight,
// for another user's start: it holds a beacon in one of its places.
bool lock_owner_in_flight(const LockNames *owner);
void lock_close(Lock *lock);

#endif  // KELVORN_START_LOCK_H_
