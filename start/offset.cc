/*
 * Gives each router a fixed second within a report window, spread by its network address, and
 * makes unguessable names beside existing files. offset_mine reads the address and calls
 * offset_of, falling back to offset_random; offset_name also draws on offset_random.
 */
#include "start/offset.h"

#include <fcntl.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "netif/iface.h"

unsigned long offset_of(const unsigned char mac[6], unsigned long window) {
  unsigned long hash = 0;  // the address's halves added as 24-bit numbers
  for (int i = 0; i < 3; ++i) hash = (hash << 8) + mac[i] + mac[i + 3];
  unsigned long hi = hash >> 12 & 4095;
  unsigned long lo = hash & 4095;
  // This is the hash times 2531*4096+1913 modulo 2^24, split into 12-bit halves so that no product
  // passes 32 bits.
  unsigned long f = (lo * 1913 + ((hi * 1913 + lo * 2531) & 4095) * 4096) & 16777215;
  int s = 24;
  // Shrinks f until f*window fits in 31 bits; for window 1800, f shifts at most four times. Since
  // f < 2^s, the result stays below window.
  for (; f > 2147483647UL / window; --s) f >>= 1;
  return f * window >> s;
}

unsigned long offset_window(const char *text) {
  unsigned long n = 0;
  for (int i = 0; text[i] != '\0'; ++i) {
    // A tenth digit is refused, so the value never passes 999999999.
    if (i == 9 || text[i] < '0' || text[i] > '9' || (i == 0 && text[i] == '0')) return 0;
    n = n * 10 + static_cast<unsigned long>(text[i] - '0');
  }
  return n;
}

unsigned long offset_mine(unsigned long window) {
  HwAddr hw = iface_hwaddr_lookup(REPORT_INTERFACE);
  const unsigned char *mac = hw.octets;
  if ((mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5]) != 0) return offset_of(mac, window);
  unsigned long bits;
  offset_random(&bits, sizeof bits);
  return bits % window;
}

void offset_random(void *to, size_t n, bool mixed) {
  int fd = mixed ? -1 : open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  ssize_t got = fd >= 0 ? read(fd, to, n) : -1;
  if (fd >= 0) close(fd);
  if (got == static_cast<ssize_t>(n)) return;
  // Zero means unseeded. Adding the PID on each call makes forked children differ.
  static unsigned long seed;  // the clock and stack once, our PID each call (a child differs)
  struct timeval t;
  if (seed == 0 && gettimeofday(&t, 0) == 0)
    seed = static_cast<unsigned long>(t.tv_sec ^ t.tv_usec << 12) ^
           reinterpret_cast<unsigned long>(&t);
  seed += static_cast<unsigned long>(getpid());
  for (unsigned char *c = static_cast<unsigned char *>(to); n-- > 0; ++c) {
    seed = seed * 1103515245UL + 12345;
    *c = static_cast<unsigned char>(seed >> 24);  // the byte all bits stir
  }
}

void offset_name(char *to, const char *name, bool mixed) {
  unsigned char bits[8];
  offset_random(bits, sizeof bits, mixed);
  *to = '.';
  char *end = stpcpy(stpcpy(to + 1, name), ".");
  // Each random byte gives two digits, low nibble first; `to` needs room for strlen(name)+19
  // bytes.
  for (int i = 0; i < 16; ++i) *end++ = "0123456789abcdef"[bits[i / 2] >> (i % 2 * 4) & 15];
  *end = '\0';
}
