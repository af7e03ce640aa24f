// kelvorn-start's one line on its caller's standard error, and the small
// text helpers it and the lock's places are built with (no stdio: the start
// stays the C library's system calls).
#ifndef KELVORN_START_SAY_H_
#define KELVORN_START_SAY_H_

// Copies `from` and its terminator to `to`; where the terminator went.
char *say_copy(char *to, const char *from);
// `n` in decimal and a terminator at `out`; where the terminator went.
char *say_digits(char *out, unsigned long n);
// Adds `what` and `more` to the line: "kelvorn-start: " before the first
// part, "; " between parts. What would not fit is cut: a line is said
// even so.
void say(const char *what, const char *more = "");
// Writes the line, if anything was said, and to `also` too (none: -1), and
// starts a new one.
void say_flush(int also = -1);

#endif  // KELVORN_START_SAY_H_
