#include "start/walk.h"

#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "start/claim.h"
#include "start/say.h"

namespace {

// The next name of the way at `*rest`, ended there; `*rest` past it and
// its slashes ("" when it was the last).
char *walk_next(char **rest) {
  char *name = *rest + strspn(*rest, "/");
  char *end = name + strcspn(name, "/");
  *rest = end + strspn(end, "/");
  *end = '\0';
  return name;
}

// The way made where the link `name` in `dir` leads, when it is root's or
// ours, then the `rest` of it; false when it is none such.
bool walk_link(int dir, const char *name, char *way, const char *rest) {
  char to[256];
  struct stat st;
  ssize_t n = -1;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
      (st.st_uid == 0 || st.st_uid == geteuid()))
    n = readlinkat(dir, name, to, sizeof to);
  if (n <= 0 || static_cast<size_t>(n) + 1 + strlen(rest) >= sizeof to) return false;
  to[n] = '/';
  say_copy(to + n + 1, rest);
  say_copy(way, to);
  return true;
}

// The folder a way starts from: / or here.
int walk_from(const char *way) {
  return walk_checked(open(*way == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), S_IFDIR,
                      geteuid(), true);
}

// The folder `name` in `dir`, if one the way may pass.
int walk_into(int dir, const char *name) {
  return walk_checked(openat(dir, name, O_RDONLY | O_DIRECTORY | WALK_OPEN), S_IFDIR, geteuid(),
                      true);
}

// walk_checked, a file's other names counted only where `alone`.
int walk_check(int fd, mode_t type, uid_t owner, bool way, bool alone) {
  struct stat st;
  if (fd < 0) return -1;
  if (fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type &&
      (st.st_uid == owner || (way && st.st_uid == 0)) &&
      ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (way && (st.st_mode & S_ISVTX) != 0)) &&
      (!alone || type == S_IFDIR || st.st_nlink == 1))
    return fd;
  close(fd);
  return -1;
}

}  // namespace

int walk_checked(int fd, mode_t type, uid_t owner, bool way) {
  return walk_check(fd, type, owner, way, true);
}

int walk_file(int dir, const char *name, int flags, mode_t mode, uid_t owner) {
  struct stat st;
  if (fstat(dir, &st) != 0) return -1;
  return walk_check(openat(dir, name, flags | WALK_OPEN, mode), S_IFREG, owner, false,
                    (st.st_mode & (S_IWGRP | S_IWOTH)) != 0);
}

int walk_path(const char *path, bool create, bool follow_last, bool make_way) {
  char way[256];
  if (strlen(path) >= sizeof way) return -1;
  say_copy(way, path);
  char *rest = way;
  int dir = walk_from(way);
  int links = 0;
  while (dir >= 0) {
    char *name = walk_next(&rest);
    if (*name == '\0') return dir;
    if (*rest == '\0' ? create : make_way) (void)mkdirat(dir, name, 0755);
    int fd = walk_into(dir, name);
    if (fd < 0 && (*rest != '\0' || follow_last) && ++links <= 16 &&
        walk_link(dir, name, way, rest)) {
      rest = way;
      if (*way == '/') {
        close(dir);
        dir = walk_from(way);
      }
      continue;
    }
    if (fd < 0 && make_way && claim_name(dir, 0, way, name)) fd = walk_into(dir, name);
    close(dir);
    dir = fd;
  }
  return -1;
}

int walk_folder(const char *path, bool create) {
  return walk_checked(walk_path(path, create, false), S_IFDIR, geteuid());
}

const char *walk_list(int fd, WalkList *list) {
  if (list->at >= list->end) {
    list->at = 0;
    list->end = syscall(__NR_getdents64, fd, list->buf, sizeof list->buf);
    if (list->end <= 0) return 0;
  }
  // The kernel's record: 8 bytes of inode, 8 of offset, 2 of length, 1 of
  // type, then the name.
  const char *record = reinterpret_cast<const char *>(list->buf) + list->at;
  unsigned short length;
  memcpy(&length, record + 16, sizeof length);
  list->at += length;
  return record + 19;
}
