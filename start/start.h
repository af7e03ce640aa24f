// kelvorn-start: one report in the background, for root's BusyBox init, crond and udhcpc
// hook; one in flight at most (start/lock.h), one more after it for a start that found one.
#ifndef KELVORN_START_START_H_
#define KELVORN_START_START_H_

#include "start/lock.h"

// How long a report without a lock runs, as its start says: the crontab's
// period, so that reports that cannot be counted never pile up.
#define START_MINUTES 30

enum StartMode { START_NEWS, START_IF_IDLE };

// The caller's group killed after `seconds` (alarm(2): never the clock).
void start_bound(unsigned int seconds);
// A report holding `lock` at `places` (none: bounded, what its agent left ending with it):
// the agent run, its console in `log` (none: -1), again while a start left news; then exit.
void start_report(Lock *lock, const char *const *places, int log, const char *agent);
// The start, and --spread's, detached: its exit status.
int start_run(StartMode mode);
int start_spread(unsigned long window);

#endif  // KELVORN_START_START_H_
