#include "start/resolv.h"

#include <arpa/inet.h>
#include <stdio.h>  // renameat(2) alone: no stream
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "start/offset.h"
#include "start/say.h"
#include "start/walk.h"

namespace {

const char kNot[] = ": the lease's name servers are not written";
const char kUnsafe[] = ": a folder on its way is not root's alone, or cannot be made";
const char kNotFile[] = " is not a file of root's alone";
const char kKept[] = " keeps the old name servers (read-only or full)";
const char kPart[] = " was written in part (full): the old name servers are cut";
const char kEmpty[] = " is left empty";

// `text` over what `fd` holds, then cut, 0644: the old stays whole until the
// new is in (on tmpfs, within its page). 0; or kPart, or `none` if no byte.
const char *resolv_fill(const char *text, int fd, const char *none) {
  size_t n = strlen(text);
  ssize_t w = fd < 0 ? -1 : write(fd, text, n);
  bool whole = w == static_cast<ssize_t>(n);
  int r = whole ? ftruncate(fd, static_cast<off_t>(n)) | fchmod(fd, 0644) : 0;
  if (fd >= 0) r = close(fd);
  (void)r;
  if (whole) return 0;
  return w > 0 ? kPart : none;
}

// `text` (0: no server) at `name` in `dir`: 0, or why not ("": unsaid).
const char *resolv_put(int dir, char *way, const char *name, const char *text) {
  char beside[WALK_MAX + 20];  // ".NAME.<16 hex>"
  offset_name(beside, name);
  // Made beside it and renamed over it; another's folder there swapped.
  int fd = text == 0 ? -1 : openat(dir, beside, O_WRONLY | O_CREAT | O_EXCL | WALK_OPEN, 0644);
  if (fd >= 0 && resolv_fill(text, fd, "") == 0 &&
      (renameat(dir, beside, dir, name) == 0 || walk_claim(dir, beside, way, name)))
    return 0;
  if (fd >= 0) (void)unlinkat(dir, beside, 0);
  // Where it cannot be (a bind mount, a full /tmp), a file of ours alone is written in
  // place; anything else (another's, a link, two names) moved aside: a rename needs no room.
  struct stat st;
  bool there = fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (there && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1)
    return text == 0 ? "" : resolv_fill(text, openat(dir, name, O_WRONLY | WALK_OPEN), kKept);
  if (there && !walk_claim(dir, "", way, name)) return text == 0 ? "" : kNotFile;
  return there || text != 0 ? kEmpty : "";
}

bool resolv_domain(const char *s) {
  for (const char *c = s, *label = s;; ++c) {
    if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
        *c == '-')
      continue;
    if (c == label || c - label > 63) return false;
    if (*c == '\0' || (*c == '.' && c[1] == '\0')) return c - s <= 253;  // less the last dot
    if (*c != '.') return false;
    label = c + 1;
  }
}

}  // namespace

bool resolv_text(const char *domain, char *const *servers, int n, char *text, size_t size) {
  char *end = text;
  *end = '\0';
  if (*domain != '\0' && resolv_domain(domain))
    end = stpcpy(stpcpy(stpcpy(end, "search "), domain), "\n");
  if (*domain != '\0' && end == text) say_line("the lease's domain is not a DNS name: dropped");
  const char *servers_at = end;
  struct in_addr quad;  // four decimal parts, no leading zero
  for (int i = 0; i < n; ++i)
    if (inet_pton(AF_INET, servers[i], &quad) == 1 && end + 28 <= text + size)
      end = stpcpy(stpcpy(stpcpy(end, "nameserver "), servers[i]), "\n");
    else
      say_line("a name server of the lease is not an IPv4 address, or does not fit: dropped");
  return end != servers_at;
}

int resolv_conf(const char *domain, char *const *servers, int n, const char *path) {
  char text[2048];
  bool any = resolv_text(domain, servers, n, text, sizeof text);
  char way[WALK_MAX];
  char *name = stpcpy(way, path);
  int dir = walk_way(way, WALK_FOLLOW | WALK_CLAIM, &name);
  const char *why = dir < 0 ? kUnsafe : resolv_put(dir, way, name, any ? text : 0);
  if (dir >= 0) close(dir);
  if (why != 0 && *why != '\0') say(way, why, why == kPart ? "" : kNot);
  say_flush();  // with what the claim moved, if anything
  return why == 0 ? 0 : 1;
}
