// kelvorn-start's one line on its caller's standard error, without stdio.
#ifndef KELVORN_START_SAY_H_
#define KELVORN_START_SAY_H_

// One part more, `what`, `more` and `last` joined: "kelvorn-start: " before
// the first, "; " between. What does not fit is cut: a line is said even so.
void say(const char *what, const char *more = "", const char *last = "");
// The line written, if any, and to `log` too (-1: none), emptied first.
void say_flush(int log = -1);
void say_line(const char *what, const char *more = "", const char *last = "");

#endif  // KELVORN_START_SAY_H_
