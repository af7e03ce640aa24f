#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "start/offset.h"
#include "start/resolv.h"
#include "start/say.h"
#include "start/start.h"

namespace {

int usage(const char *argv0) {
  const char *parts[] = {"usage: ", argv0,
                         " [--if-idle | --spread [SECONDS] | --offset [SECONDS] | --resolv-conf "
                         "DOMAIN [SERVER...]]\n"};
  for (int i = 0; i < 3; ++i) {
    ssize_t n = write(STDERR_FILENO, parts[i], strlen(parts[i]));
    (void)n;
  }
  return 2;
}

}  // namespace

//   kelvorn-start                     a report now; if one is in flight, one
//                                     more once it has ended (once)
//   kelvorn-start --if-idle           a report now, unless one is in flight
//   kelvorn-start --spread [SECONDS]  --if-idle after this router's offset in
//                                     [0, SECONDS), 1800 by default
//   kelvorn-start --offset [SECONDS]  prints that offset; starts nothing
//   kelvorn-start --resolv-conf DOMAIN [SERVER...]
//                                     /etc/resolv.conf from a lease, for the
//                                     DHCP hook (DOMAIN may be ""); starts
//                                     nothing
int main(int argc, char **argv) {
  // A caller's log pipe gone, or its session hung up, must not end the
  // start before the report is detached; the report resets both.
  (void)signal(SIGPIPE, SIG_IGN);
  (void)signal(SIGHUP, SIG_IGN);
  const char *argv0 = argc > 0 ? argv[0] : "kelvorn-start";
  const char *what = argc > 1 ? argv[1] : "";
  if (argc >= 3 && strcmp(what, "--resolv-conf") == 0)
    return resolv_conf(argv[2], argv + 3, argc - 3, "/etc/resolv.conf");
  if (argc <= 2 && what[0] == '\0') return start_run(START_NEWS);
  if (argc == 2 && strcmp(what, "--if-idle") == 0) return start_run(START_IF_IDLE);
  bool spread = strcmp(what, "--spread") == 0;
  if ((!spread && strcmp(what, "--offset") != 0) || argc > 3) return usage(argv0);
  unsigned long window = offset_window(argc == 3 ? argv[2] : "1800");
  if (window == 0) return usage(argv0);
  if (spread) return start_spread(window);
  char line[24];
  char *end = say_digits(line, offset_mine(window));
  *end++ = '\n';
  ssize_t written = write(STDOUT_FILENO, line, static_cast<size_t>(end - line));
  (void)written;
  return 0;
}
