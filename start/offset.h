// This router's second of the fleet's report window, from eth1's hardware
// address: the same on every run and every boot, spread evenly over a
// fleet, so that a crontab firing at :00 on every router does not send
// every report in the same second; and the random bits the start's names
// in folders others can write are made of.
#ifndef KELVORN_START_OFFSET_H_
#define KELVORN_START_OFFSET_H_

// The offset in [0, window) seconds of the address `mac`: folded to 24
// bits, times 2^24 over the golden ratio modulo 2^24, scaled to the window,
// in arithmetic that stays within 32 bits.
unsigned long offset_of(const unsigned char mac[6], unsigned long window);
// A window of seconds as given: 1 to 999999999 without a leading zero;
// 0 when refused.
unsigned long offset_window(const char *text);
// "xx:xx:xx:xx:xx:xx" and a line end; true when it is one.
bool offset_parse_mac(const char *text, unsigned char mac[6]);
// This router's offset: eth1's address, or a random one where it has none
// (or an all-zero one).
unsigned long offset_mine(unsigned long window);
// Where offset_random starts looking: a test skips the sources before.
enum OffsetSource { OFFSET_GETRANDOM, OFFSET_URANDOM, OFFSET_UUID, OFFSET_MIX };
// Random bits, new at each call, never waiting for the kernel's pool at
// boot: getrandom(2)'s, else /dev/urandom's, else the kernel's random UUID's
// (/proc), else the clock, our PID, a count of calls and an address mixed.
unsigned long offset_random(int from = OFFSET_GETRANDOM);
// `name`, a dot and 16 hex digits of offset_random at `to`: a name no other
// user can guess, so none can make it first. Where the terminator went.
char *offset_name(char *to, const char *name, int from = OFFSET_GETRANDOM);

#endif  // KELVORN_START_OFFSET_H_
