#include "start/lease.h"

#include <string.h>

bool lease_quad(const char *s) {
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

bool lease_domain(const char *s) {
  size_t n = strlen(s);
  if (n > (n > 1 && s[n - 1] == '.' ? 254U : 253U)) return false;
  for (;;) {
    size_t label = strspn(s, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-");
    if (label == 0 || label > 63) return false;
    s += label;
    if (*s == '\0' || (s[0] == '.' && s[1] == '\0')) return true;  // absolute: one dot after
    if (*s++ != '.') return false;
  }
}
