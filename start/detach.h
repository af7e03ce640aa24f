// A process of the start's detached from its caller: a session of its own,
// none of the caller's descriptors, signals at their defaults.
#ifndef KELVORN_START_DETACH_H_
#define KELVORN_START_DETACH_H_

// The descriptors a detached process keeps, sorted.
struct DetachKeep {
  int fd[8];
  int n;
};

// A standard descriptor that refuses nothing harmful: /dev/null, or where
// there is none the root directory read-only. Never creates anything.
int detach_null();
// Adds `fd` (none when negative) to what `keep` keeps.
void detach_keep(DetachKeep *keep, int fd);
// Closes every descriptor above 2 but those in `keep`, whatever their
// numbers.
void detach_close_others(const DetachKeep *keep);
// Detaches the calling process: setsid, the standard descriptors on
// detach_null(), every other descriptor closed but `keep`, no signal
// blocked or ignored, umask 022, cwd /.
void detach(const DetachKeep *keep);

#endif  // KELVORN_START_DETACH_H_
