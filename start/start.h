// kelvorn-start: starts one report in the background and returns at once,
// for BusyBox init, crond and udhcpc's hook. At most one report is in
// flight, by the kernel's flock(2) on a lock file of ours; a start that
// finds one leaves news in that file, and one more report follows it.
#ifndef KELVORN_START_START_H_
#define KELVORN_START_START_H_

#include <sys/types.h>

// The lock's places, in order: /var/run's, then /tmp's where /var/run
// cannot hold it (read-only or full at boot).
enum { START_PLACES = 2 };

// What a start or a report holds: each place's folder, lock file and (for
// root) beacon, -1 where it has none.
struct start_lock {
  int dir[START_PLACES];
  int fd[START_PLACES];
  int beacon[START_PLACES];
};

enum start_mode { START_NEWS, START_IF_IDLE };
enum start_taken { START_TAKEN, START_IN_FLIGHT, START_NO_LOCK };

// This router's offset in [0, window) seconds from eth1's address: folded
// to 24 bits, times 2^24 over the golden ratio modulo 2^24, scaled to the
// window. The same numbers as the shell start computed.
unsigned long start_offset(const unsigned char mac[6], unsigned long window);
// A window of seconds as given: 1 to 999999999 without a leading zero;
// 0 when refused.
unsigned long start_window(const char *text);
// `n` in decimal and a terminator at `out`; where the terminator went.
char *start_digits(char *out, unsigned long n);
// "xx:xx:xx:xx:xx:xx" and a line end; true when it is one.
bool start_parse_mac(const char *text, unsigned char mac[6]);

// The places of the user `uid`: root's are /var/run/kelvorn and
// /tmp/kelvorn, another user's /var/run/kelvorn-UID and /tmp/kelvorn-UID,
// so that no user takes root's name.
void start_places(uid_t uid, char places[START_PLACES][40]);

// Opens each place's folder (made 0755 where `create` and missing) when it
// is a real folder of ours that no one else can write, and its lock file,
// made only in the first place that can take one. Nothing is locked yet.
void start_lock_open(start_lock *lock, const char places[START_PLACES][40], bool create);
// Writes `c` ('1': news, '0': none) in place into every lock file; the
// number of files that took it.
int start_lock_write(const start_lock *lock, char c);
// Whether any lock file holds news.
bool start_lock_news(const start_lock *lock);
// flock(2)s every lock file, waiting or not. START_IN_FLIGHT (none kept)
// when one is held elsewhere, START_NO_LOCK when none could be had.
start_taken start_lock_take(start_lock *lock, bool wait);
// Root's beacons, world-readable, which root's report holds shared.
void start_lock_beacons(start_lock *lock);
// Whether the report of user `owner` (root) is in flight at `places`, for
// another user's start: it holds a beacon there.
bool start_owner_in_flight(uid_t owner, const char places[START_PLACES][40]);
void start_lock_close(start_lock *lock);

// The whole start; returns the exit status. `spread` waits that many
// seconds in the background first.
int start_run(start_mode mode);
int start_spread(unsigned long window);
// This router's offset: eth1's address, or a random one.
unsigned long start_my_offset(unsigned long window);

#endif  // KELVORN_START_START_H_
