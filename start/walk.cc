#include "start/walk.h"

#include <stdio.h>  // renameat(2) alone: no stream
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "start/offset.h"
#include "start/say.h"

// Not in old SDKs' kernel headers; old kernels, and all for -1, say ENOSYS.
#if !defined(__NR_renameat2) && defined(__mips__) && _MIPS_SIM == _ABIO32
#define __NR_renameat2 4351
#elif !defined(__NR_renameat2)
#define __NR_renameat2 (-1)
#endif

namespace {

// The next name at `*rest`, ended there; `*rest` past it and its slashes.
char *walk_next(char **rest) {
  char *name = *rest;
  while (*name == '/') ++name;
  char *end = name;
  while (*end != '\0' && *end != '/') ++end;
  for (*rest = end; **rest == '/';) ++*rest;
  *end = '\0';
  return name;
}

// Our link `name` in `dir`, if one of the first 16, spliced into the way in
// its place (an absolute one in place of all before it); where to go on, or 0.
char *walk_link(int dir, char *way, char *name, const char *rest, int *links) {
  char to[WALK_MAX];
  struct stat st;
  ssize_t n = fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
                      st.st_uid == geteuid() && ++*links <= 16
                  ? readlinkat(dir, name, to, sizeof to)
                  : -1;
  char *at = n > 0 && to[0] == '/' ? way : name;
  if (n <= 0 || static_cast<size_t>(at - way + n + 1) + strlen(rest) >= sizeof to) return 0;
  to[n] = '/';
  stpcpy(to + n + (*rest != '\0' ? 1 : 0), rest);
  stpcpy(at, to);
  return at;
}

// `fd` of `type`, ours, no one else's to write, of one name where `alone`;
// on the `way` root's too, or sticky. Else closed, and -1.
int walk_checked(int fd, mode_t type, bool way, bool alone) {
  struct stat st;
  if (fd < 0) return -1;
  if (fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type &&
      (st.st_uid == geteuid() || (way && st.st_uid == 0)) &&
      ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (way && (st.st_mode & S_ISVTX) != 0)) &&
      (!alone || st.st_nlink == 1))
    return fd;
  close(fd);
  return -1;
}

// The folder `name` in `dir` (from / or here: -1), if the way may pass it.
int walk_into(int dir, const char *name) {
  int fd = dir < 0 ? open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                   : openat(dir, name, O_RDONLY | O_DIRECTORY | WALK_OPEN);
  return walk_checked(fd, S_IFDIR, true, false);
}

// The folder `name` in `dir`: made first where `make`, claimed where `claim`.
int walk_enter(int dir, char *way, const char *name, bool make, bool claim) {
  if (make) (void)mkdirat(dir, name, 0755);
  int fd = walk_into(dir, name);
  return fd < 0 && claim && walk_claim(dir, 0, way, name) ? walk_into(dir, name) : fd;
}

// What is at `name` moved to a name made at `aside`: there, or 0.
const char *walk_aside(int dir, const char *name, char *aside) {
  offset_name(aside, name);
  return renameat(dir, name, dir, aside) == 0 ? aside : 0;
}

// What came out at `to`, if ours was `made` and it is a folder the way may pass (another
// root start's, made since the look), put back (over ours, if in); or 0.
const char *walk_back(int dir, bool made, const char *to, const char *name) {
  int fd = made && to != 0 ? walk_into(dir, to) : -1;
  return fd >= 0 && close(fd) == 0 && renameat(dir, to, dir, name) == 0 ? to : 0;
}

}  // namespace

int walk_way(char *way, int how, char **last) {
  char *rest = way;
  char *tail = way + strlen(way);
  if (last != 0) *last = tail;  // a way to no file: ""
  int dir = walk_into(-1, *way == '/' ? "/" : ".");
  for (int links = 0; dir >= 0;) {
    char *name = walk_next(&rest);
    bool end = *rest == '\0';
    if (*name == '\0') break;
    char *next = !end || (how & WALK_FOLLOW) != 0 ? walk_link(dir, way, name, rest, &links) : 0;
    if (next != 0) {
      if (end) how &= ~WALK_FOLLOW;  // the file's link: once
      rest = next;
      tail = next + strlen(next);
      if (*next == '/') {
        close(dir);
        dir = walk_into(-1, "/");
      }
    } else if (end && last != 0) {
      *last = name;  // given back, never entered
      break;
    } else {
      int fd = walk_enter(dir, way, name, (how & (end ? WALK_CREATE : WALK_CLAIM)) != 0,
                          (how & WALK_CLAIM) != 0);
      close(dir);
      dir = fd;
    }
  }
  for (char *c = way; c < tail; ++c)
    if (*c == '\0') *c = '/';  // for a line that names it
  return dir;
}

int walk_open(const char *path, int how, const char *file, int flags, mode_t mode) {
  char way[WALK_MAX];
  stpcpy(way, path);
  int dir = walk_way(way, how);
  struct stat st;
  if ((how & WALK_OURS) != 0) dir = walk_checked(dir, S_IFDIR, false, false);
  // Another's link to a file of ours can only be in a folder others write.
  int fd = dir < 0 || fstat(dir, &st) != 0
               ? -1
               : walk_checked(openat(dir, file, flags | WALK_OPEN, mode), S_IFREG, false,
                              (st.st_mode & (S_IWGRP | S_IWOTH)) != 0);
  if (dir >= 0) close(dir);
  return fd;
}

bool walk_claim(int dir, const char *ours, char *way, const char *name) {
  char made[WALK_MAX + 20];  // ".NAME.<16 hex>"
  char aside[sizeof made];
  struct stat st;
  if (fstat(dir, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & S_ISVTX) == 0) return false;
  if (ours == 0) {
    offset_name(made, name);
    if (mkdirat(dir, made, 0755) != 0) return false;
    ours = made;
  }
  for (char *c = way; c < name; ++c)
    if (*c == '\0') *c = '/';  // the way walked so far, for the line
  bool done = false;
  const char *back = 0;
  for (int i = 0; i < 16 && !done; ++i) {
    // renameat2's RENAME_EXCHANGE (2): theirs where ours was.
    done = *ours != '\0' && syscall(__NR_renameat2, dir, ours, dir, name, 2) == 0;
    // Else theirs aside, ours onto the name (again while another is quicker).
    const char *to = done ? ours : walk_aside(dir, name, aside);
    back = walk_back(dir, ours == made, to, name);
    if (!done)
      done = back != 0 || (*ours != '\0' ? renameat(dir, ours, dir, name) == 0 : (i = 16, to != 0));
    if (to != 0 && back == 0) say(way, " was not root's to use: moved aside to ", to);
  }
  if ((!done || back == aside) && ours == made) (void)unlinkat(dir, made, AT_REMOVEDIR);
  return done;
}
