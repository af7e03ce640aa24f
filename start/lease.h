// A DHCP lease's values, checked before any is written: what a DHCP client
// hands its hook unchecked must not reach resolv.conf.
#ifndef KELVORN_START_LEASE_H_
#define KELVORN_START_LEASE_H_

#include <stddef.h>

// A dotted quad without leading zeros: ifconfig would read 010 as octal.
bool lease_quad(const char *s);
// A DNS name: letters, digits and hyphens in labels of 1 to 63 characters
// joined by dots, 253 characters at most; one dot may end it (an absolute
// name).
bool lease_domain(const char *s);
// resolv.conf's text at `text` (`size` bytes, 300 at least) from a lease:
// `domain` ("" for none) as "search", each of the `n` `servers` as a
// "nameserver"; each value that is not what it should be, or that does not
// fit, dropped and said in a line. False when no server is left.
bool lease_text(const char *domain, char *const *servers, int n, char *text, size_t size);

#endif  // KELVORN_START_LEASE_H_
