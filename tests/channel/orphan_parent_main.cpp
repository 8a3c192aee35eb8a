// A test parent that dies abruptly: starts the auxiliary processor given as
// its argument, reads its registration, prints the child's process id and
// kills itself, leaving the child without a parent.
#include <csignal>
#include <cstdio>
#include <string>

#include "hosts/zuvadar/zuvadar_session.h"
#include "winapi/window.h"

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  std::string error;
  ZuvadarSession session;
  if (!ZuvadarSession::prepare(&error) || !session.start(argv[1], &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(session.child(), &pid);
  printf("%u\n", unsigned(pid));
  fflush(stdout);
  raise(SIGKILL);
  return 0;
}
