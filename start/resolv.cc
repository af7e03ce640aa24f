#include "start/resolv.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>  // renameat(2) alone: no stream
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "start/claim.h"
#include "start/detach.h"
#include "start/lease.h"
#include "start/offset.h"
#include "start/say.h"
#include "start/walk.h"

namespace {

const char kUnsafe[] =
    " is not root's, others may write it, or it cannot be made: the lease's name servers are not "
    "written";
const char kNotFile[] =
    " is not a file of root's that can be written: the lease's name servers are not written";
const char kGone[] =
    " was not a file of root's: removed; the lease's name servers cannot be written beside it";
const char kBack[] =
    " was not a file of root's: removed, and another user's is back there; the lease's name "
    "servers are not written";

// Fills the file `fd` with `text`, mode 0644, and closes it; false when it
// was none or did not take it whole.
bool resolv_fill(int fd, const char *text) {
  size_t n = strlen(text);
  bool whole = fd >= 0 && fchmod(fd, 0644) == 0 && write(fd, text, n) == static_cast<ssize_t>(n);
  return fd >= 0 && close(fd) == 0 && whole;
}

// The file `name` in `dir` to be written in place, emptied: only a regular
// file of ours under that one name (a hard link another user made to a
// file of root's would carry the write elsewhere), or where `fresh` one
// made there anew; else -1.
int resolv_in_place(int dir, const char *name, bool fresh = false) {
  int fd = openat(dir, name, O_WRONLY | WALK_OPEN | (fresh ? O_CREAT | O_EXCL : 0), 0644);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      st.st_nlink == 1 && ftruncate(fd, 0) == 0)
    return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// A folder at `name` in `dir` that is another's, or others may write,
// which no rename replaces: swapped for the file `name` of ours in the
// folder `own`, first renamed beside it under a random name (claim_name:
// `way`), so that theirs lands beside it too, where its owner reaches it.
bool resolv_theirs(int dir, char *way, const char *name, int own) {
  char file[220] = ".";
  struct stat st;
  offset_name(file + 1, name);
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
      (st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) ||
      renameat(own, name, dir, file) != 0)
    return false;
  if (claim_name(dir, file, way, name)) return true;
  (void)unlinkat(dir, file, 0);
  return false;
}

// `text` at `name` in `dir`: made in a new folder of our own, where nothing
// planted opens, and renamed over the name, which follows nothing.
bool resolv_renamed(int dir, char *way, const char *name, const char *text) {
  char tmp[256] = ".";
  int made = -1;
  for (int i = 0; made != 0 && i < 100; ++i) {
    offset_name(tmp + 1, name);
    made = mkdirat(dir, tmp, 0700);
    if (made != 0 && errno != EEXIST) break;
  }
  int own = made == 0 ? walk_checked(openat(dir, tmp, O_RDONLY | O_DIRECTORY | WALK_OPEN), S_IFDIR,
                                     geteuid())
                      : -1;
  bool renamed =
      own >= 0 &&
      resolv_fill(openat(own, name, O_WRONLY | O_CREAT | O_EXCL | WALK_OPEN, 0644), text) &&
      (renameat(own, name, dir, name) == 0 || resolv_theirs(dir, way, name, own));
  if (own >= 0 && !renamed) (void)unlinkat(own, name, 0);
  if (own >= 0) close(own);
  if (made == 0) (void)unlinkat(dir, tmp, AT_REMOVEDIR);
  return renamed;
}

// `text` at `name` in `dir`, renamed over it; where that cannot be (a bind
// mount, a read-only folder), in place. Where neither can, and the name in
// a sticky folder is not a file of ours alone (another's file or link in a
// full /tmp), no resolv.conf is safer than theirs: it is removed and a file
// made at the name at once (one inode, where the rename needs two), before
// another may put theirs back. RESOLV_GONE when it was removed and nothing
// could be written, RESOLV_BACK when another's is back.
enum ResolvPut { RESOLV_WRITTEN, RESOLV_REFUSED, RESOLV_GONE, RESOLV_BACK };
ResolvPut resolv_put(int dir, char *way, const char *name, const char *text) {
  claim_sweep(dir, name);
  if (resolv_renamed(dir, way, name, text) || resolv_fill(resolv_in_place(dir, name), text))
    return RESOLV_WRITTEN;
  struct stat folder;
  struct stat st;
  if (fstat(dir, &folder) != 0 || (folder.st_mode & S_ISVTX) == 0 ||
      fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      (S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1) ||
      unlinkat(dir, name, 0) != 0)
    return RESOLV_REFUSED;
  int fd = resolv_in_place(dir, name, true);
  if (resolv_fill(fd, text)) return RESOLV_WRITTEN;
  if (fd >= 0) (void)unlinkat(dir, name, 0);
  bool back = fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid != geteuid();
  return back ? RESOLV_BACK : RESOLV_GONE;
}

// The folder of the file `way` names, walked a name at a time, each
// missing folder made; `way` cut at its last slash, its name at `*name`.
// -1, said, when there is none such.
int resolv_folder(char *way, char **name) {
  char *slash = strrchr(way, '/');
  *name = slash != 0 ? slash + 1 : way;
  if (slash != 0) *slash = '\0';
  const char *folder = slash == way ? "/" : way;
  int dir = walk_path(folder, true, true, true);
  if (dir < 0) {
    say(*folder != '\0' ? folder : ".", kUnsafe);
    say_flush();
  }
  return dir;
}

// `text` over the file `way` names (200 bytes, cut as it is walked); said
// when it is not written.
bool resolv_write(char *way, const char *text) {
  char *name = 0;
  int dir = resolv_folder(way, &name);
  // A link at the name (to /tmp on a read-only /etc) is followed when it
  // is root's or ours, relative to its folder; one planted further on is
  // replaced.
  struct stat st;
  if (dir >= 0 && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
      (st.st_uid == 0 || st.st_uid == geteuid())) {
    char to[200];
    ssize_t n = readlinkat(dir, name, to, sizeof to);
    size_t at = static_cast<size_t>(name - way);
    close(dir);
    dir = -1;
    if (at > 0) way[at - 1] = '/';
    if (n > 0 && static_cast<size_t>(n) < sizeof to - at) {
      to[n] = '\0';
      say_copy(way + (to[0] == '/' ? 0 : at), to);
      dir = resolv_folder(way, &name);
    } else {
      say(way, kNotFile);
      say_flush();
    }
  }
  if (dir < 0) return false;
  ResolvPut put = resolv_put(dir, way, name, text);
  close(dir);
  if (name != way) name[-1] = '/';
  if (put != RESOLV_WRITTEN) {
    const char *why = kNotFile;
    if (put != RESOLV_REFUSED) why = put == RESOLV_GONE ? kGone : kBack;
    say(way, why);
    say_flush();
  }
  return put == RESOLV_WRITTEN;
}

}  // namespace

int resolv_conf(const char *domain, char *const *servers, int n, const char *path) {
  umask(022);  // folders made on the way: resolvers of every user read them
  // Our own descriptors above 2, whatever the caller left closed: none of
  // our lines may go into a file of ours.
  int fd = detach_null();
  while (fd >= 0 && fd <= 2) fd = detach_null();
  if (fd >= 0) close(fd);
  char text[2048];
  bool any = lease_text(domain, servers, n, text, sizeof text);
  char way[200];  // a line that names it fits say()'s
  if (!any || strlen(path) >= sizeof way) return 1;
  say_copy(way, path);
  return resolv_write(way, text) ? 0 : 1;
}
