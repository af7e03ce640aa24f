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
// The folder at `path` (absolute, or from here), opened a name at a time:
// each folder on the way root's or ours and not writable by others unless
// sticky, a link followed only when it is root's or ours (relative to its
// folder, 16 at most), the last name's only where `follow_last`; that one
// made 0755 where `create` and missing, and each missing one on the way
// too where `create_way`. -1 when there is none such.
int walk_path(const char *path, bool create, bool follow_last, bool create_way = false);
// The same, and the folder itself ours.
int walk_folder(const char *path, bool create);

#endif  // KELVORN_START_WALK_H_
