// /etc/resolv.conf from a DHCP lease, for the hook: the lease's values
// checked, then the file replaced in one step, so that no resolver reads
// half of it, through root's links and folders only (start/walk.h), so that
// no other user can aim the write.
#ifndef KELVORN_START_RESOLV_H_
#define KELVORN_START_RESOLV_H_

// --resolv-conf: the file at `path` (shorter than 200) replaced by the
// `n` `servers` and the `domain` ("" for none) that are what they should
// be, each other one dropped and said; nothing written without a server.
// A link at `path` is followed when it is root's or ours (relative to its
// folder), and each missing folder made 0755; as root, what stands in the
// way in /tmp is moved aside (walk_path). The file is made 0644 in a new
// folder of our own beside it (a killed writer's left there removed first)
// and renamed over the name, which replaces whatever is there and follows
// nothing; where the name cannot be renamed over (a bind mount), it is
// written in place, and only into a regular file of ours under that one
// name; where neither can be (a full /tmp), another's file or link at the
// name in a sticky folder is removed and the rename tried once more. A
// failure is said in one line naming the path, and leaves nothing of ours
// behind. The exit status: 0 when written.
int resolv_conf(const char *domain, char *const *servers, int n, const char *path);

#endif  // KELVORN_START_RESOLV_H_
