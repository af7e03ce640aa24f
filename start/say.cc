/*
 * Builds one status line in a static buffer, part by part, and writes it with raw write(2) to
 * standard error and optionally a log; say_flush ends and empties the line, so say calls before it
 * join into one line.
 */
#include "start/say.h"

#include <unistd.h>

namespace {
char said[320];      // the line so far,
size_t said_length;  // 0 while nothing is said
}  // namespace

void say(const char *what, const char *more, const char *last) {
  const char *part[] = {said_length == 0 ? "kelvorn-start: " : "; ", what, more, last};
  char *to = said + said_length;
  // At most 319 characters are kept, so the newline at index 319 always fits.
  const char *end = said + sizeof said - 1;  // room for the line's end
  for (int i = 0; i < 4; ++i)
    for (const char *from = part[i]; to < end && *from != '\0';) *to++ = *from++;
  said_length = static_cast<size_t>(to - said);
}

void say_flush(int log) {
  // The log is emptied even when nothing is said; if that fails, it is not written.
  if (log >= 0 && ftruncate(log, 0) != 0) log = -1;
  if (said_length == 0) return;
  said[said_length++] = '\n';
  ssize_t n = write(STDERR_FILENO, said, said_length);
  if (log >= 0) n = write(log, said, said_length);
  (void)n;
  said_length = 0;
}

void say_line(const char *what, const char *more, const char *last) {
  say(what, more, last);
  say_flush();
}
