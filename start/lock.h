// At most one report in flight: the kernel's flock(2) on a lock file of the
// start's user, and news for the report in flight in that file's one byte.
#ifndef KELVORN_START_LOCK_H_
#define KELVORN_START_LOCK_H_

#include <sys/types.h>

// The lock's places, in order: /var/run's, then /tmp's where /var/run
// cannot hold it (read-only or full at boot).
enum { LOCK_PLACES = 2 };

// What a start or a report holds: each place's folder, lock file and (for
// root) beacon, -1 where it has none.
struct Lock {
  int dir[LOCK_PLACES];
  int fd[LOCK_PLACES];
  int beacon[LOCK_PLACES];
};

enum LockTaken { LOCK_TAKEN, LOCK_IN_FLIGHT, LOCK_NONE };

// The places of the user `uid`: root's are /var/run/kelvorn and
// /tmp/kelvorn, another user's /var/run/kelvorn-UID and /tmp/kelvorn-UID,
// so that no user takes root's name.
void lock_places(uid_t uid, char places[LOCK_PLACES][40]);
// Opens each place's folder (made 0755 where `create` and missing) when it
// is a real folder of ours that no one else can write, and its lock file,
// made only in the first place that can take one. Nothing is locked yet.
void lock_open(Lock *lock, const char places[LOCK_PLACES][40], bool create);
// Writes `c` ('1': news, '0': none) in place into every lock file; the
// number of files that took it.
int lock_write(const Lock *lock, char c);
// Whether any lock file holds news.
bool lock_news(const Lock *lock);
// flock(2)s every lock file, waiting or not. LOCK_IN_FLIGHT (none kept)
// when one is held elsewhere, LOCK_NONE when none could be had.
LockTaken lock_take(Lock *lock, bool wait);
// Root's beacons, world-readable, which root's report holds shared.
void lock_beacons(Lock *lock);
// Whether the report of user `owner` (root) is in flight at `places`, for
// another user's start: it holds a beacon there.
bool lock_owner_in_flight(uid_t owner, const char places[LOCK_PLACES][40]);
void lock_close(Lock *lock);

#endif  // KELVORN_START_LOCK_H_
