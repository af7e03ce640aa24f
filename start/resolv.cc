#include "start/resolv.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>  // renameat(2) alone: no stream
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "start/detach.h"
#include "start/say.h"
#include "start/walk.h"

namespace {

const char kUnsafe[] =
    " is not root's, others may write it, or it cannot be made: the lease's name servers are not "
    "written";
const char kNotFile[] =
    " is not a file of root's that can be written: the lease's name servers are not written";

// The kernel's random bytes, never waiting for them at boot; else
// /dev/urandom's. False when neither can be had.
bool resolv_random(unsigned char *bytes, size_t n) {
#ifdef SYS_getrandom
  if (syscall(SYS_getrandom, bytes, n, 1) == static_cast<long>(n)) return true;  // GRND_NONBLOCK
#endif
  int fd = open("/dev/urandom", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  bool got = fd >= 0 && read(fd, bytes, n) == static_cast<ssize_t>(n);
  if (fd >= 0) close(fd);
  return got;
}

// `tmp`: "." `name` "." and 16 hex digits no other user can guess, so that
// none can make that name first, even on a router without /proc: random
// bytes, else the time, our pid, addresses and `salt` mixed.
void resolv_private_name(char *tmp, const char *name, unsigned long salt) {
  unsigned char bytes[8];
  if (!resolv_random(bytes, sizeof bytes)) {
    struct timeval t;
    (void)gettimeofday(&t, 0);
    unsigned long x = static_cast<unsigned long>(t.tv_sec ^ (t.tv_usec << 12) ^ (getpid() << 4)) ^
                      salt ^ reinterpret_cast<unsigned long>(&t);
    for (int i = 0; i < 8; ++i) {
      x = x * 1103515245UL + 12345UL;
      bytes[i] = static_cast<unsigned char>(x >> 16);
    }
  }
  char *end = say_copy(say_copy(say_copy(tmp, "."), name), ".");
  for (int i = 0; i < 16; ++i) *end++ = "0123456789abcdef"[(bytes[i / 2] >> (i % 2 * 4)) & 15];
  *end = '\0';
}

// Fills the file `fd` with `text`, mode 0644, and closes it; false when it
// was none or did not take it whole.
bool resolv_fill(int fd, const char *text) {
  size_t n = strlen(text);
  bool whole = fd >= 0 && fchmod(fd, 0644) == 0 && write(fd, text, n) == static_cast<ssize_t>(n);
  return fd >= 0 && close(fd) == 0 && whole;
}

// The file `name` in `dir` to be written in place, emptied: only a regular
// file of ours under that one name (a hard link another user made to a
// file of root's would carry the write elsewhere); else -1.
int resolv_in_place(int dir, const char *name) {
  int fd = openat(dir, name, O_WRONLY | WALK_OPEN);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      st.st_nlink == 1 && ftruncate(fd, 0) == 0)
    return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// `text` at `name` in `dir`: made in a new folder of our own, where nothing
// planted opens, and renamed over the name, which follows nothing. Where
// that cannot be (a bind mount, a read-only folder), in place.
bool resolv_put(int dir, const char *name, const char *text) {
  char tmp[256];
  int made = -1;
  for (unsigned long i = 0; made != 0 && i < 100; ++i) {
    resolv_private_name(tmp, name, i);
    made = mkdirat(dir, tmp, 0700);
    if (made != 0 && errno != EEXIST) break;
  }
  int own = made == 0 ? walk_checked(openat(dir, tmp, O_RDONLY | O_DIRECTORY | WALK_OPEN), S_IFDIR,
                                     geteuid())
                      : -1;
  bool renamed =
      own >= 0 &&
      resolv_fill(openat(own, name, O_WRONLY | O_CREAT | O_EXCL | WALK_OPEN, 0644), text) &&
      renameat(own, name, dir, name) == 0;
  if (own >= 0 && !renamed) (void)unlinkat(own, name, 0);
  if (own >= 0) close(own);
  if (made == 0) (void)unlinkat(dir, tmp, AT_REMOVEDIR);
  return renamed || resolv_fill(resolv_in_place(dir, name), text);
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
  bool written = resolv_put(dir, name, text);
  close(dir);
  if (name != way) name[-1] = '/';
  if (!written) {
    say(way, kNotFile);
    say_flush();
  }
  return written;
}

}  // namespace

bool resolv_quad(const char *s) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *s++ != '.') return false;
    const char *digits = s;
    unsigned int value = 0;
    while (*s >= '0' && *s <= '9' && s - digits < 4)
      value = value * 10 + static_cast<unsigned int>(*s++ - '0');
    if (s == digits || s - digits > 3 || value > 255 || (*digits == '0' && s - digits > 1))
      return false;
  }
  return *s == '\0';
}

bool resolv_domain(const char *s) {
  if (strlen(s) > 253) return false;
  for (;;) {
    size_t label = strspn(s, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-");
    if (label == 0 || label > 63) return false;
    s += label;
    if (*s == '\0') return true;
    if (*s++ != '.') return false;
  }
}

int resolv_conf(const char *domain, char *const *servers, int n, const char *path) {
  umask(022);  // folders made on the way: resolvers of every user read them
  // Our own descriptors above 2, whatever the caller left closed: none of
  // our lines may go into a file of ours.
  int fd = detach_null();
  while (fd >= 0 && fd <= 2) fd = detach_null();
  if (fd >= 0) close(fd);
  char text[2048];
  char *end = text;
  *end = '\0';
  bool domain_ok = *domain == '\0' || resolv_domain(domain);
  if (*domain != '\0' && domain_ok)
    end = say_copy(say_copy(say_copy(end, "search "), domain), "\n");
  bool any = false;
  for (int i = 0; i < n; ++i) {
    if (!resolv_quad(servers[i])) {
      say("a name server of the lease is not an IPv4 address: dropped");
    } else if (end + 28 > text + sizeof text) {
      say("more name servers than resolv.conf holds: dropped");
    } else {
      end = say_copy(say_copy(say_copy(end, "nameserver "), servers[i]), "\n");
      any = true;
    }
    say_flush();
  }
  if (!domain_ok) say("the lease's domain is not a DNS name: dropped");
  say_flush();
  char way[200];  // a line that names it fits say()'s
  if (!any || strlen(path) >= sizeof way) return 1;
  say_copy(way, path);
  return resolv_write(way, text) ? 0 : 1;
}
