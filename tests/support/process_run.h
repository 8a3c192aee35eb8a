// Whole-process tests: where the build tree's programs are, and running a
// shell command line as a user would (standard output captured, standard error
// dropped). ctest sets KELVRO_BUILD_DIR for every test.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string kelvro_build_dir() {
  const char* b = std::getenv("KELVRO_BUILD_DIR");
  return b ? b : ".";
}

struct ProcessOutcome {
  std::string out;
  int status = -1;  // exit status; -1 when the command could not run or was killed
};

inline ProcessOutcome run_command(const std::string& command) {
  ProcessOutcome r;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}
