// Folders and files another user could name, opened so that no one else can
// aim them (a folder at a time from /, a link followed only when ours), and
// names in root's sticky /tmp taken back from others, theirs kept aside.
#ifndef KELVORN_START_WALK_H_
#define KELVORN_START_WALK_H_

#include <fcntl.h>
#include <sys/types.h>

enum { WALK_MAX = 256 };  // the longest way, links spliced in
// Never through a link at the name, never waiting on a FIFO or into a child.
#define WALK_OPEN (O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)

// Besides walking: the last name made a folder (0755) where missing, a link
// there followed once, each missing folder on the way made and what cannot
// be passed claimed, the last folder taken only when ours alone.
enum { WALK_CREATE = 1, WALK_FOLLOW = 2, WALK_CLAIM = 4, WALK_OURS = 8 };
// The folder at `way` (WALK_MAX bytes, links spliced in), each on the way root's or ours,
// no one else's to write unless sticky; 16 links at most, each from its own folder. With
// `last`, the folder of the last name, given back at `*last`. -1 when there is none such.
int walk_way(char *way, int how, char **last = 0);
// The regular file `file` of ours in the folder at `path`, no one else's to
// write, with no other name where others may write the folder; or -1.
int walk_open(const char *path, int how, const char *file, int flags, mode_t mode);
// In a sticky folder `dir` of ours, what is at `name` swapped in one step with `ours` (0:
// a new folder of ours; "": nothing), theirs then at its name, ".NAME.<16 hex>"; said,
// naming the `way` as cut at `name`. Before Linux 3.15, theirs moved aside, then ours
// moved in, again while another is quicker. A folder of another root start's, made since
// the look, put back. False when ours is not there, or theirs still is.
bool walk_claim(int dir, const char *ours, char *way, const char *name);

#endif  // KELVORN_START_WALK_H_
