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

// `tmp`: "." `name` "." and 16 hex digits no other user can guess, so that
// none can make that name first, even on a router without /proc: the
// kernel's random bytes (never waiting for them at boot), else
// /dev/urandom's, else the time, our pid, addresses and `salt` mixed.
void resolv_private_name(char *tmp, const char *name, unsigned long salt) {
  unsigned char bytes[8];
  long got = -1;
#ifdef SYS_getrandom
  got = syscall(SYS_getrandom, bytes, sizeof bytes, 1);  // GRND_NONBLOCK
#endif
  int fd = got == 8 ? -1 : open("/dev/urandom", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    got = read(fd, bytes, sizeof bytes);
    close(fd);
  }
  struct timeval t;
  (void)gettimeofday(&t, 0);
  unsigned long x = static_cast<unsigned long>(t.tv_sec) ^
                    (static_cast<unsigned long>(t.tv_usec) << 12) ^
                    (static_cast<unsigned long>(getpid()) << 4) ^ salt ^
                    reinterpret_cast<unsigned long>(&t) ^ reinterpret_cast<unsigned long>(kUnsafe);
  for (int i = 0; got != 8 && i < 8; ++i) {
    x = x * 1103515245UL + 12345UL;
    bytes[i] = static_cast<unsigned char>(x >> 16);
  }
  char *end = say_copy(say_copy(say_copy(tmp, "."), name), ".");
  for (int i = 0; i < 16; ++i) *end++ = "0123456789abcdef"[(bytes[i / 2] >> (i % 2 * 4)) & 15];
  *end = '\0';
}

// All of `text` to `fd`: a file takes it whole, or is full.
bool resolv_all(int fd, const char *text) {
  size_t n = strlen(text);
  return write(fd, text, n) == static_cast<ssize_t>(n);
}

// `text` written over the file `name` in `dir`, in place: only a regular
// file of ours under that one name (a hard link another user made to a
// file of root's would carry the write elsewhere), its mode made 0644.
bool resolv_in_place(int dir, const char *name, const char *text) {
  int fd = openat(dir, name, O_WRONLY | WALK_OPEN);
  struct stat st;
  bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            st.st_nlink == 1 && fchmod(fd, 0644) == 0 && ftruncate(fd, 0) == 0 &&
            resolv_all(fd, text);
  if (fd >= 0) close(fd);
  return ok;
}

// `text` at `name` in `dir`, mode 0644: made in a new folder of our own,
// where nothing planted opens, and renamed over the name. Where that
// cannot be (a bind mount, a read-only folder), in place.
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
  int fd = own >= 0 ? openat(own, name, O_WRONLY | O_CREAT | O_EXCL | WALK_OPEN, 0644) : -1;
  bool whole = fd >= 0 && fchmod(fd, 0644) == 0 && resolv_all(fd, text);
  if (fd >= 0 && close(fd) != 0) whole = false;
  bool renamed = whole && renameat(own, name, dir, name) == 0;
  if (!renamed && fd >= 0) (void)unlinkat(own, name, 0);
  if (own >= 0) close(own);
  if (made == 0) (void)unlinkat(dir, tmp, AT_REMOVEDIR);
  return renamed || resolv_in_place(dir, name, text);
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
  size_t n = 0;
  size_t label = 0;
  for (; s[n] != '\0'; ++n) {
    char c = s[n];
    if (c == '.' && label > 0) {
      label = 0;
    } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-') ||
               ++label > 63) {
      return false;
    }
  }
  return label > 0 && n <= 253;
}

bool resolv_write(const char *path, const char *text) {
  char way[200];  // a line that names it fits say()'s
  char to[200];
  char *name = 0;
  int dir = -1;
  if (strlen(path) < sizeof way) {
    say_copy(way, path);
    dir = resolv_folder(way, &name);
  }
  // A link at the name (to /tmp on a read-only /etc) is followed when it
  // is root's or ours, relative to its folder; one planted further on is
  // replaced.
  struct stat st;
  if (dir >= 0 && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
      (st.st_uid == 0 || st.st_uid == geteuid())) {
    ssize_t n = readlinkat(dir, name, to, sizeof to);
    size_t at = static_cast<size_t>(name - way);
    close(dir);
    dir = -1;
    if (n > 0 && static_cast<size_t>(n) < sizeof to - at) {
      to[n] = '\0';
      if (at > 0) way[at - 1] = '/';
      say_copy(way + (to[0] == '/' ? 0 : at), to);
      dir = resolv_folder(way, &name);
    } else {
      say(path, kNotFile);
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

int resolv_conf(const char *path, const char *domain, char *const *servers, int n) {
  umask(022);  // folders made on the way: resolvers of every user read them
  // Our own descriptors above 2, whatever the caller left closed: none of
  // our lines may go into a file of ours.
  int fd;
  while ((fd = detach_null()) >= 0 && fd <= 2) {
  }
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
  return any && resolv_write(path, text) ? 0 : 1;
}
