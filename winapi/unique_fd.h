// A file descriptor owned by one object: closed when the object ends or is
// given another, unless released first. Closing keeps errno as it was, so a
// failure's errno survives the clean-up on its way out.
#pragma once

#include <unistd.h>

#include <cerrno>

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      const int e = errno;
      close(fd_);
      errno = e;
    }
    fd_ = fd;
  }
  // Gives the descriptor up to the caller.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};
