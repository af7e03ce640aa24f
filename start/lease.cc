/*
 * Checks a DHCP lease's values and builds resolv.conf text from those that pass: lease_text sends
 * the domain through lease_domain and each server through lease_quad, writing a line for each
 * value accepted and saying, then flushing, a line for each one dropped.
 */
#include "start/lease.h"

#include <string.h>

#include "start/say.h"

bool lease_quad(const char *s) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *s++ != '.') return false;
    const char *digits = s;
    unsigned int value = 0;
    // Up to four digits are read so that a fourth is seen and refused below: "1000" fails, "255"
    // passes.
    while (*s >= '0' && *s <= '9' && s - digits < 4)
      value = value * 10 + static_cast<unsigned int>(*s++ - '0');
    if (s == digits || s - digits > 3 || value > 255 || (*digits == '0' && s - digits > 1))
      return false;
  }
  return *s == '\0';
}

bool lease_domain(const char *s) {
  size_t n = strlen(s);
  // A trailing dot is not counted, so an absolute name may be 254 characters.
  if (n > (n > 1 && s[n - 1] == '.' ? 254U : 253U)) return false;
  for (;;) {
    size_t label = strspn(s, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-");
    if (label == 0 || label > 63) return false;
    s += label;
    if (*s == '\0' || (s[0] == '.' && s[1] == '\0')) return true;  // absolute: one dot after
    if (*s++ != '.') return false;
  }
}

bool lease_text(const char *domain, char *const *servers, int n, char *text, size_t size) {
  char *end = text;
  *end = '\0';
  bool domain_ok = *domain == '\0' || lease_domain(domain);
  if (*domain != '\0' && domain_ok)
    end = say_copy(say_copy(say_copy(end, "search "), domain), "\n");
  bool any = false;
  for (int i = 0; i < n; ++i) {
    if (!lease_quad(servers[i])) {
      say("a name server of the lease is not an IPv4 address: dropped");
    } else if (end + 28 > text + size) {  // "nameserver ", a quad, a line end
      say("more name servers than resolv.conf holds: dropped");
    } else {
      end = say_copy(say_copy(say_copy(end, "nameserver "), servers[i]), "\n");
      any = true;
    }
    say_flush();
  }
  if (!domain_ok) say("the lease's domain is not a DNS name: dropped");
  say_flush();
  return any;
}
