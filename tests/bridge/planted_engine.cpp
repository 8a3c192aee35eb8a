// Not the engine: a library under the release engine's file name, such as
// another user could plant where the engine loader looks. Its constructor
// appends "ran" to the file that KELVRO_PLANTED_MARKER names, so a test can
// tell whether it was ever loaded (nothing else of it is ever called).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void mark_loaded() {
  const char* marker = std::getenv("KELVRO_PLANTED_MARKER");
  if (marker == nullptr || *marker == 0) return;
  const int fd = open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, "ran\n", 4);
  close(fd);
}

}  // namespace
