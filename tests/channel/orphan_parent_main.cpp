// A test parent that dies abruptly: starts the auxiliary processor given as
// its first argument and reads its registration, then prints the child's
// process id, its own and the value of its own window.
//   orphan_parent AP          kills itself at once, leaving the child idle
//   orphan_parent AP ss N     calls ss with the slow pattern \(a*\)\1b on N
//                             letters a, and is killed during that call by the
//                             test, leaving the child computing
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "ap/channel.h"
#include "hosts/zuvadar/array_json.h"
#include "hosts/zuvadar/zuvadar_session.h"
#include "winapi/window.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return 1;
  std::string error;
  ZuvadarSession session;
  if (!ZuvadarSession::prepare(&error) || !session.start(argv[1], &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(session.child(), &pid);
  printf("%u %d %lld\n", unsigned(pid), int(getpid()),
         static_cast<long long>(reinterpret_cast<intptr_t>(chan_own_window())));
  fflush(stdout);
  if (argc == 2) raise(SIGKILL);

  const std::string text(std::strtoul(argv[3], nullptr, 10), 'a');
  const std::string json = "{\"type\":6,\"shape\":[2],\"data\":[{\"type\":0,\"shape\":[" + std::to_string(text.size()) +
                           "],\"text\":\"" + text + "\"},{\"type\":0,\"shape\":[9],\"text\":\"\\\\(a*\\\\)\\\\1b\"}]}";
  Pocket* right = nullptr;
  if (!array_from_json_text(json, &right, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  Pocket* result = nullptr;
  session.call(session.find(argv[2]), nullptr, right, &result);
  return 2;  // the test kills this process long before the call could end
}
