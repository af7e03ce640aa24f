#include "start/say.h"

#include <unistd.h>

namespace {

// The line so far, and its length: 0 while nothing is said.
char said[320];
size_t said_length;

// Copies what of `from` fits before `end`; where it stopped.
char *say_fit(char *to, const char *from, const char *end) {
  while (to < end && *from != '\0') *to++ = *from++;
  return to;
}

}  // namespace

char *say_copy(char *to, const char *from) {
  while ((*to = *from++) != '\0') ++to;
  return to;
}

char *say_digits(char *out, unsigned long n) {
  char *end = out + 1;
  for (unsigned long rest = n; rest >= 10; rest /= 10) ++end;
  *end = '\0';
  for (char *digit = end; digit != out; n /= 10) *--digit = static_cast<char>('0' + (n % 10));
  return end;
}

void say(const char *what, const char *more) {
  const char *before = said_length == 0 ? "kelvorn-start: " : "; ";
  const char *end = said + sizeof said - 1;  // the line's end goes there
  said_length = static_cast<size_t>(
      say_fit(say_fit(say_fit(said + said_length, before, end), what, end), more, end) - said);
}

void say_flush(int also) {
  if (said_length == 0) return;
  said[said_length++] = '\n';
  ssize_t n = write(STDERR_FILENO, said, said_length);
  if (also >= 0) n = write(also, said, said_length);
  (void)n;
  said_length = 0;
}
