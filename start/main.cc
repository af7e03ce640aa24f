#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "start/detach.h"
#include "start/offset.h"
#include "start/resolv.h"
#include "start/say.h"
#include "start/start.h"

// A report (one in flight: one more after it), --if-idle, --spread (it after
// this router's offset), --offset (by anyone), --resolv-conf (for the hook).
int main(int argc, char **argv) {
  // A log pipe gone, or a hangup, must not end it before the report detaches.
  (void)signal(SIGPIPE, SIG_IGN);
  (void)signal(SIGHUP, SIG_IGN);
  detach_fill();
  umask(022);  // what it makes every user reads, no one else writes
  const char *what = argc > 1 ? argv[1] : "";
  bool offset = strcmp(what, "--offset") == 0;
  if (geteuid() != 0 && !offset) {  // root's callers alone: its places are root's
    say_line("not root: nothing done");
    return 1;
  }
  if (argc >= 3 && strcmp(what, "--resolv-conf") == 0)
    return resolv_conf(argv[2], argv + 3, argc - 3, "/etc/resolv.conf");
  if (argc <= 2 && what[0] == '\0') return start_run(START_NEWS);
  if (argc == 2 && strcmp(what, "--if-idle") == 0) return start_run(START_IF_IDLE);
  bool spread = strcmp(what, "--spread") == 0;
  unsigned long window = offset_window(argc == 3 ? argv[2] : "1800");
  if ((!spread && !offset) || argc > 3 || window == 0) {
    say_line("usage: [--if-idle | --spread [SECONDS] | --offset [SECONDS] | --resolv-conf",
             " DOMAIN [SERVER...]]");
    return 2;
  }
  if (spread) return start_spread(window);
  char line[24];
  char *end = line + sizeof line;
  *--end = '\n';
  for (unsigned long n = offset_mine(window); end == line + sizeof line - 1 || n != 0; n /= 10)
    *--end = static_cast<char>('0' + (n % 10));
  return write(STDOUT_FILENO, end, static_cast<size_t>(line + sizeof line - end)) > 0 ? 0 : 1;
}
