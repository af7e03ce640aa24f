// Names in root's sticky /tmp taken back from other users: what stands at
// a name root needs is moved aside, kept for its owner, and root's put in
// its place; what a killed writer left is swept.
#ifndef KELVORN_START_CLAIM_H_
#define KELVORN_START_CLAIM_H_

// As root, in a sticky folder `dir` of root's (/tmp), what is at `name`
// swapped in one step (renameat2's exchange) with `ours`, a name in `dir`
// (0: a new folder of ours, 0755): theirs then at ".NAME.<random hex>"
// beside it, so that its owner keeps what it held, and said in a line
// naming the `way` (cut at `name`, as the walk cuts it). Where the kernel
// has no exchange: theirs moved aside, then ours renamed onto the name, a
// few times over while another puts something there first. False when
// ours is not at the name.
bool claim_name(int dir, const char *ours, char *way, const char *name);
// Removes what a killed writer or claim left beside `name` in `dir`: each
// file of ours under one name, and each folder of ours no one else may
// write (with the file `name` in it), named ".NAME." and 16 hex digits.
// Another's, or anything else, is left alone.
void claim_sweep(int dir, const char *name);

#endif  // KELVORN_START_CLAIM_H_
