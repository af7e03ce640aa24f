// Folders and files another user could name, opened so that no one else can
// aim them: a folder reached from / a name at a time, each folder on the
// way checked, a link followed only when it is root's or ours.
#ifndef KELVORN_START_WALK_H_
#define KELVORN_START_WALK_H_

#include <fcntl.h>
#include <sys/types.h>

// How a file of a path another user can name is opened: never through a
// link at its name, never waiting on a FIFO, never into a child.
#define WALK_OPEN (O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)

// `fd` when it is of `type` (S_IFDIR, S_IFREG), `owner`'s and no one else
// can write it, and a file is under one name only (another's hard link to
// a file of ours is not ours to write); on the `way` to one, root's too,
// and sticky ones others can write. Else closed, and -1.
int walk_checked(int fd, mode_t type, uid_t owner, bool way = false);
// The file `name` in the folder `dir` (from walk_path), opened WALK_OPEN
// with `flags` (made `mode` by O_CREAT), when walk_checked takes it as a
// regular file of `owner`'s; its other names count only where others can
// write `dir` (sticky): elsewhere no one else can have linked it there,
// and a link made to it from elsewhere changes nothing.
int walk_file(int dir, const char *name, int flags, mode_t mode, uid_t owner);
// The folder at `path` (absolute, or from here), opened a name at a time:
// each folder on the way root's or ours and not writable by others unless
// sticky, a link followed only when it is root's or ours (relative to its
// folder, 16 at most), the last name's only where `follow_last`; that one
// made 0755 where `create` and missing. Where `make_way` (the resolver's
// writer), each missing one on the way is made too, and a name that cannot
// be passed (another's folder or link, a folder others may write, no
// folder) is claimed with a folder of ours (claim_name). -1 when there is
// none such.
int walk_path(const char *path, bool create, bool follow_last, bool make_way = false);
// The same, and the folder itself ours.
int walk_folder(const char *path, bool create);

// A folder's names, read with getdents64 (no stdio, no heap).
struct WalkList {
  double buf[128];  // 8-byte aligned, as the kernel's records are
  long at;
  long end;
};
// The next name of the folder open at `fd` (`list`'s `at` and `end` 0
// before the first), "." and ".." included; 0 after the last.
const char *walk_list(int fd, WalkList *list);

#endif  // KELVORN_START_WALK_H_
