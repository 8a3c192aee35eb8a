// A test child that never connects: it writes its process id to the file
// named by its first argument, then waits for messages (which tells its
// starter that it is idle) until it is ended.
#include <cstdio>
#include <unistd.h>

#include "winapi/window.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    if (FILE* f = fopen(argv[1], "w")) {
      fprintf(f, "%d\n", int(getpid()));
      fclose(f);
    }
  }
  MSG msg;
  for (;;) GetMessageW(&msg, nullptr, 0, 0);
}
