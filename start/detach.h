// A process of the start's detached from its caller.
#ifndef KELVORN_START_DETACH_H_
#define KELVORN_START_DETACH_H_

// 0 to 2 open, on /dev/null (without one "/", read-only: nothing is made)
// where the caller closed them: no file of ours takes their numbers.
void detach_fill();
// Closes every descriptor above 2 but the `n` in `keep`: each `fds` lists;
// without /proc each below 2^20 (fs.nr_open's default), whatever the limits.
void detach_close_others(const int *keep, int n, const char *fds = "/proc/self/fd");
// setsid, the soft limit of descriptors made the hard one, all but `keep`
// closed, 0 to 2 on /dev/null, no signal blocked or ignored, cwd /.
void detach(const int *keep, int n);

#endif  // KELVORN_START_DETACH_H_
