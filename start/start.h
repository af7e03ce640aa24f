// kelvorn-start: starts one report in the background and returns at once,
// for BusyBox init, crond and udhcpc's hook. At most one report is in
// flight (start/lock.h); a start that finds one leaves news for it, and one
// more report follows it.
#ifndef KELVORN_START_START_H_
#define KELVORN_START_START_H_

#include "start/lock.h"

enum StartMode { START_NEWS, START_IF_IDLE };

// Takes the lock at the places of `names`, news given first by a plain
// start, and where `beacons` (root's start) root's beacons at once: from
// the moment root's start has the lock, before it forks its report,
// another user's start and round see that report in flight. LOCK_NONE,
// said, where the start cannot count reports (no lock, or a report in
// flight the news cannot reach); the lock is kept only when taken.
LockTaken start_lock(Lock *lock, const LockNames *names, StartMode mode, bool beacons);

// The whole start; returns the exit status.
int start_run(StartMode mode);
// --if-idle after this router's offset in [0, window), waited for in the
// background; returns the exit status.
int start_spread(unsigned long window);

#endif  // KELVORN_START_START_H_
