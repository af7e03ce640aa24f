// A report's rounds: the agent run with its console in the log, waited for
// (for a bounded time where no lock keeps reports from piling up), and run
// again, once, while starts left news meanwhile.
#ifndef KELVORN_START_ROUND_H_
#define KELVORN_START_ROUND_H_

#include <sys/types.h>

#include "start/lock.h"

// How long a report without a lock lets its agent run: the crontab's
// period, so that reports started while none can be counted never pile up
// past those of one half hour. The start's line says "30 minutes".
enum { ROUND_BOUND = 1800 };

// Once `seconds` have passed (alarm(2): a monotonic count, never the
// clock), from now to the end of the next round_wait, the caller's process
// group is killed: the report, and its agent, shell and curl.
void round_bound(unsigned int seconds);
// Waits for the child `pid`; the wait status.
int round_wait(pid_t pid);
// The report of a start that holds `lock` at the places of `names` (and
// root's beacons there, held to the report's end), or, with none, of a
// start that could not count reports (its run bounded, and once the agent
// has ended, whatever it left ended with the report's group): the agent at
// `agent`, its console in `log` (none: -1) after what the start wrote
// there, run again while a start left news meanwhile (the log emptied
// first); none while the report of `owner` (root's, for another user; 0
// for root itself) is in flight, looked at before each.
void round_report(Lock *lock, const LockNames *names, int log, const char *agent,
                  const LockNames *owner);

#endif  // KELVORN_START_ROUND_H_
