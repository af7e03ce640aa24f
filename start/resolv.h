// /etc/resolv.conf from a DHCP lease, for the hook.
#ifndef KELVORN_START_RESOLV_H_
#define KELVORN_START_RESOLV_H_

#include <stddef.h>

// "search `domain`" ("": none) and a "nameserver" line for each of the `n` `servers` at
// `text` (`size` bytes); each bad one (a domain: labels of 1 to 63 letters, digits and
// hyphens joined by dots, 253 at most, a last dot allowed; a quad: no leading zero, which
// ifconfig reads as octal), or one that does not fit, dropped and said. False: no server.
bool resolv_text(const char *domain, char *const *servers, int n, char *text, size_t size);
// --resolv-conf: that text at `path` (a link there followed once) through root's links
// and folders (walk_way), made beside it and renamed over it; where it cannot be (a bind
// mount, a full /tmp), written over the old text of a file of ours alone, then cut.
// Anything else there in /tmp is moved aside, even with no server or no room. Failures
// said, naming the path and the old file's fate; 0: done.
int resolv_conf(const char *domain, char *const *servers, int n, const char *path);

#endif  // KELVORN_START_RESOLV_H_
