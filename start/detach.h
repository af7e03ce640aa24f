// A process of the start's detached from its caller: a session of its own,
// none of the caller's descriptors, signals at their defaults.
#ifndef KELVORN_START_DETACH_H_
#define KELVORN_START_DETACH_H_

// The descriptors a detached process keeps, sorted.
struct DetachKeep {
  int fd[12];
  int n;
};

// A standard descriptor that refuses nothing harmful: /dev/null, or where
// there is none the root directory read-only. Never creates anything.
int detach_null();
// Adds `fd` (none when negative) to what `keep` keeps.
void detach_keep(DetachKeep *keep, int fd);
// Closes every descriptor above 2 but those in `keep`, whatever their
// numbers and the limits say: close_range(2) where `range` and the kernel
// has it, else each one the folder `fds` (/proc/self/fd) lists, else each
// up to 2^20, the kernel's default fs.nr_open (or the hard limit, where
// higher), whatever the hard limit was lowered to.
void detach_close_others(const DetachKeep *keep, bool range = true,
                         const char *fds = "/proc/self/fd");
// Detaches the calling process: setsid, every descriptor but `keep` closed,
// the standard ones on detach_null() (where not one more descriptor can be
// had, the caller's make room: none of them is kept), the soft limit of
// descriptors the hard one, no signal blocked or ignored, umask 022, cwd /.
void detach(const DetachKeep *keep);

#endif  // KELVORN_START_DETACH_H_
