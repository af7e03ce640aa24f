// kelvorn-start: starts one report in the background and returns at once,
// for BusyBox init, crond and udhcpc's hook. At most one report is in
// flight (start/lock.h); a start that finds one leaves news for it, and one
// more report follows it.
#ifndef KELVORN_START_START_H_
#define KELVORN_START_START_H_

enum StartMode { START_NEWS, START_IF_IDLE };

// The whole start; returns the exit status.
int start_run(StartMode mode);
// --if-idle after this router's offset in [0, window), waited for in the
// background; returns the exit status.
int start_spread(unsigned long window);

#endif  // KELVORN_START_START_H_
