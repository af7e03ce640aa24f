// A DHCP lease's values, checked before any is written: what a DHCP client
// hands its hook unchecked must not reach resolv.conf.
#ifndef KELVORN_START_LEASE_H_
#define KELVORN_START_LEASE_H_

// A dotted quad without leading zeros: ifconfig would read 010 as octal.
bool lease_quad(const char *s);
// A DNS name: letters, digits and hyphens in labels of 1 to 63 characters
// joined by dots, 253 characters at most; one dot may end it (an absolute
// name).
bool lease_domain(const char *s);

#endif  // KELVORN_START_LEASE_H_
