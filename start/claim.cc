#include "start/claim.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>  // renameat(2) alone: no stream
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "start/offset.h"
#include "start/say.h"
#include "start/walk.h"

namespace {

// Kernel headers older than Linux 3.15 do not name the call; the kernel
// itself answers ENOSYS where it has none.
#ifndef __NR_renameat2
#if defined(__mips__) && defined(_ABIO32) && _MIPS_SIM == _ABIO32
#define __NR_renameat2 4351
#elif defined(__arm__)
#define __NR_renameat2 382
#elif defined(__i386__)
#define __NR_renameat2 353
#elif defined(__x86_64__) && !defined(__ILP32__)
#define __NR_renameat2 316
#endif
#endif

// `ours` in `dir` and `name` swapped in one step (Linux 3.15, tmpfs 3.18);
// -1, errno ENOSYS or EINVAL, where the kernel cannot.
int claim_exchange(int dir, const char *ours, const char *name) {
#ifdef __NR_renameat2
  return static_cast<int>(syscall(__NR_renameat2, dir, ours, dir, name, 2));  // RENAME_EXCHANGE
#else
  (void)dir;
  (void)ours;
  (void)name;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

bool claim_name(int dir, const char *ours, char *way, const char *name) {
  static const char kMoved[] =
      " stood in the way (another's, others could write it, or no folder): moved aside to .";
  struct stat st;
  char aside[sizeof kMoved + 200 + 18];  // NAME, a dot, 16 hex digits
  char *end = say_copy(aside, kMoved);
  if (geteuid() != 0 || fstat(dir, &st) != 0 || st.st_uid != 0 || (st.st_mode & S_ISVTX) == 0 ||
      strlen(name) > 200)
    return false;
  if (ours == 0) claim_sweep(dir, name);
  char made[220] = ".";  // a folder of ours, first under a name no one can guess
  offset_name(made + 1, name);
  if (ours == 0 && mkdirat(dir, made, 0755) != 0) return false;
  const char *put = ours != 0 ? ours : made;
  for (char *c = way; c < name; ++c)
    if (*c == '\0') *c = '/';  // the way walked so far, as it was given
  bool done = false;
  bool again = true;
  for (int i = 0; again && i < 16; ++i) {
    offset_name(end, name);
    again = false;
    // cppcheck-suppress knownConditionTrueFalse ; it reads no kernel header
    if (claim_exchange(dir, put, name) == 0) {  // theirs where ours was
      done = true;
      say_copy(end - 1, put);
      say(way, aside);
    } else if (errno == ENOSYS || errno == EINVAL || errno == ENOENT) {
      // No exchange here: theirs aside, then ours onto the name; what
      // they put there meanwhile is replaced if an empty folder, else the
      // same again.
      bool moved = renameat(dir, name, dir, end - 1) == 0;
      done = renameat(dir, put, dir, name) == 0;
      again =
          !done && (errno == EEXIST || errno == ENOTEMPTY || errno == ENOTDIR || errno == EISDIR);
      if (moved) say(way, aside);
    }
    say_flush();
  }
  if (!done && ours == 0) (void)unlinkat(dir, made, AT_REMOVEDIR);
  return done;
}

void claim_sweep(int dir, const char *name) {
  WalkList list;
  list.at = list.end = 0;
  size_t n = strlen(name);
  for (const char *entry; (entry = walk_list(dir, &list)) != 0;) {
    struct stat st;
    if (entry[0] != '.' || strncmp(entry + 1, name, n) != 0 || entry[n + 1] != '.' ||
        strlen(entry) != n + 18 || strspn(entry + n + 2, "0123456789abcdef") != 16 ||
        fstatat(dir, entry, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != geteuid())
      continue;
    if (S_ISREG(st.st_mode)) {
      if (st.st_nlink == 1) (void)unlinkat(dir, entry, 0);
      continue;
    }
    int old =
        walk_checked(openat(dir, entry, O_RDONLY | O_DIRECTORY | WALK_OPEN), S_IFDIR, geteuid());
    if (old < 0) continue;
    (void)unlinkat(old, name, 0);
    close(old);
    (void)unlinkat(dir, entry, AT_REMOVEDIR);
  }
}
