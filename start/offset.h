// This router's second of the fleet's report window, from eth1's address,
// so that a fleet's crontabs do not all report at once; random names.
#ifndef KELVORN_START_OFFSET_H_
#define KELVORN_START_OFFSET_H_

#include <stddef.h>

// `mac` folded to 24 bits, times 2^24 over the golden ratio modulo 2^24,
// scaled to [0, window), in 32-bit arithmetic.
unsigned long offset_of(const unsigned char mac[6], unsigned long window);
// 1 to 999999999 seconds, no leading zero; else 0.
unsigned long offset_window(const char *text);
// Of eth1's address as the agent reads it; random where it is none or zero.
unsigned long offset_mine(unsigned long window);
// /dev/urandom's bytes (never waiting at boot), else (no /dev yet, no
// descriptor left, or `mixed`) the clock's and PID's, mixed, new each call.
void offset_random(void *to, size_t n, bool mixed = false);
// ".NAME.<16 random hex digits>": a name beside `name` no one can guess.
void offset_name(char *to, const char *name, bool mixed = false);

#endif  // KELVORN_START_OFFSET_H_
