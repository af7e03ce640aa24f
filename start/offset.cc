#include "start/offset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "start/say.h"

namespace {

int offset_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

unsigned long offset_of(const unsigned char mac[6], unsigned long window) {
  unsigned long hash =
      (static_cast<unsigned long>(mac[0]) << 16 | static_cast<unsigned long>(mac[1]) << 8 |
       mac[2]) +
      (static_cast<unsigned long>(mac[3]) << 16 | static_cast<unsigned long>(mac[4]) << 8 | mac[5]);
  unsigned long hi = hash >> 12 & 4095;
  unsigned long lo = hash & 4095;
  unsigned long f = (lo * 1913 + ((hi * 1913 + lo * 2531) & 4095) * 4096) & 16777215;
  int s = 24;
  while (f > 2147483647UL / window) {
    f >>= 1;
    --s;
  }
  return f * window >> s;
}

unsigned long offset_window(const char *text) {
  unsigned long n = 0;
  if (text[0] == '0') return 0;
  for (int i = 0; text[i] != '\0'; ++i) {
    if (i == 9 || text[i] < '0' || text[i] > '9') return 0;
    n = n * 10 + static_cast<unsigned long>(text[i] - '0');
  }
  return n;
}

bool offset_parse_mac(const char *text, unsigned char mac[6]) {
  for (int i = 0; i < 6; ++i, text += 3) {
    int h = offset_hex(text[0]);
    int l = h < 0 ? -1 : offset_hex(text[1]);
    if (l < 0 || text[2] != (i < 5 ? ':' : text[2])) return false;
    mac[i] = static_cast<unsigned char>(h << 4 | l);
  }
  text -= 1;
  return *text == 0 || *text == '\n' || *text == ' ' || *text == '\t';
}

unsigned long offset_mine(unsigned long window) {
  char buf[64];
  buf[0] = '\0';
  unsigned char mac[6];
  int fd = open("/sys/class/net/eth1/address", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = read(fd, buf, sizeof buf - 1);
    buf[n > 0 ? n : 0] = 0;
    close(fd);
  }
  if (offset_parse_mac(buf, mac) && (mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5]) != 0)
    return offset_of(mac, window);
  // No address, or all zero: a random offset, as the address 00:00:00 and
  // 24 random bits.
  unsigned long hash = offset_random();
  mac[0] = mac[1] = mac[2] = 0;
  mac[3] = static_cast<unsigned char>(hash >> 16);
  mac[4] = static_cast<unsigned char>(hash >> 8);
  mac[5] = static_cast<unsigned char>(hash);
  return offset_of(mac, window);
}

unsigned long offset_random(int from) {
  unsigned long bits = 0;
#ifdef SYS_getrandom
  if (from <= OFFSET_GETRANDOM && syscall(SYS_getrandom, &bits, sizeof bits, 1) ==  // GRND_NONBLOCK
                                      static_cast<long>(sizeof bits))
    return bits;
#endif
  struct stat st;
  int fd = from <= OFFSET_URANDOM ? open("/dev/urandom", O_RDONLY | O_NOCTTY | O_CLOEXEC) : -1;
  bool got = fd >= 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
             read(fd, &bits, sizeof bits) == static_cast<ssize_t>(sizeof bits);
  if (fd >= 0) close(fd);
  if (got) return bits;
  char uuid[40];
  fd = from <= OFFSET_UUID ? open("/proc/sys/kernel/random/uuid", O_RDONLY | O_CLOEXEC) : -1;
  ssize_t n = fd >= 0 ? read(fd, uuid, sizeof uuid) : -1;
  if (fd >= 0) close(fd);
  for (ssize_t i = 0; i < n; ++i)
    if (offset_hex(uuid[i]) >= 0)
      bits = bits << 4 | static_cast<unsigned long>(offset_hex(uuid[i]));
  if (n >= 32) return bits;
  // None: what no other user learns at once, mixed (murmur3's finalizer),
  // and a count, so that no two calls give the same.
  static unsigned long calls;
  struct timeval t;
  (void)gettimeofday(&t, 0);
  bits = (static_cast<unsigned long>(t.tv_sec) * 2654435761UL) ^
         (static_cast<unsigned long>(t.tv_usec) << 11) ^
         (static_cast<unsigned long>(getpid()) << 21) ^ (++calls * 2246822519UL) ^
         reinterpret_cast<unsigned long>(&t);
  bits = (bits ^ bits >> 16) * 2246822507UL;
  bits = (bits ^ bits >> 13) * 3266489909UL;
  return bits ^ bits >> 16;
}

char *offset_name(char *to, const char *name, int from) {
  const unsigned long bits[2] = {offset_random(from), offset_random(from)};
  char *end = say_copy(say_copy(to, name), ".");
  for (int i = 0; i < 16; ++i) *end++ = "0123456789abcdef"[(bits[i / 8] >> (i % 8 * 4)) & 15];
  *end = '\0';
  return end;
}
