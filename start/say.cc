#include "start/say.h"

#include <string.h>
#include <unistd.h>

namespace {

// The line so far, and its length: 0 while nothing is said.
char said[320];
size_t said_length;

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
  if (said_length + strlen(before) + strlen(what) + strlen(more) >= sizeof said) return;
  said_length = static_cast<size_t>(
      say_copy(say_copy(say_copy(said + said_length, before), what), more) - said);
}

void say_flush(int also) {
  if (said_length == 0) return;
  said[said_length++] = '\n';
  ssize_t n = write(STDERR_FILENO, said, said_length);
  if (also >= 0) n = write(also, said, said_length);
  (void)n;
  said_length = 0;
}
