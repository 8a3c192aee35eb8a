// C-runtime stand-in: the wide-character file routines by path (see
// crt_path.h).
//
// Tested by tests/winapi/crt_test.cpp.
#include "winapi/crt_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "winapi/internal.h"
#include "winapi/utf_coder.h"

using winapi_detail::path_to_utf8;
using winapi_detail::u16len;

namespace {

// Turns a null path into EINVAL before conversion, so callers simply return their failure value
// and leave errno as set here or by the conversion.
bool utf8_path(const char16_t* path, std::string& out) {
  if (!path) {
    errno = EINVAL;
    return false;
  }
  return path_to_utf8(path, out);
}

// Types outside the listed cases, block devices among them, become _S_IFCHR. Of the other bits
// just the nine permission bits pass; set-id and sticky bits are dropped. A regular file with mode
// 0644 gives 0x8000 | 0x1A4 = 0x81A4.
uint16_t crt_mode(mode_t m) {
  uint16_t type;
  switch (m & S_IFMT) {
    case S_IFDIR: type = _S_IFDIR; break;
    case S_IFREG: type = _S_IFREG; break;
    case S_IFIFO:
    case S_IFSOCK: type = _S_IFIFO; break;
    default: type = _S_IFCHR; break;
  }
  return uint16_t(type | (m & 0777));
}

// Serves both status records, which differ in the width of st_size; that field is left zero here
// and the caller must set it afterwards. Narrow fields keep the low bits of the Linux value: inode
// 70000 reads as 4464 in the 16-bit st_ino.
template <class Rec>
void fill(Rec& r, const struct stat& st) {
  r = Rec{};
  r.st_dev = uint32_t(st.st_dev);
  r.st_ino = uint16_t(st.st_ino);
  r.st_mode = crt_mode(st.st_mode);
  r.st_nlink = int16_t(st.st_nlink);
  r.st_uid = int16_t(st.st_uid);
  r.st_gid = int16_t(st.st_gid);
  r.st_rdev = uint32_t(st.st_rdev);
  r.access_time = int64_t(st.st_atim.tv_sec);
  r.write_time = int64_t(st.st_mtim.tv_sec);
  r.change_time = int64_t(st.st_ctim.tv_sec);
}

// Doubles the buffer (256, 512, 1024, ...) while getcwd reports ERANGE. Another error gives an
// empty string with errno kept, which callers take as failure; a successful result holds at least
// "/".
std::u16string cwd16() {
  std::vector<char> b(256);
  while (!getcwd(b.data(), b.size())) {
    if (errno != ERANGE) return {};
    b.resize(b.size() * 2);
  }
  return utf8_to_utf16(b.data());
}

}  // namespace

int _waccess(const char16_t* path, int mode) {
  std::string p;
  if (!utf8_path(path, p)) return -1;
  // Just bits 2 and 4 are known, so an execute test (1) is refused here.
  if (mode & ~6) {
    errno = EINVAL;
    return -1;
  }
  const int m = mode == 0 ? F_OK : ((mode & 2) ? W_OK : 0) | ((mode & 4) ? R_OK : 0);
  return access(p.c_str(), m) == 0 ? 0 : -1;
}

FILE* _wfopen(const char16_t* path, const char16_t* mode) {
  std::string p;
  if (!utf8_path(path, p) || !mode) {
    if (!mode) errno = EINVAL;
    return nullptr;
  }
  std::string m;
  // Builds the fopen mode from the accepted letters: r, w, a, + and x are copied, the translation,
  // caching and inheritance letters are accepted but dropped, and others fail. For example "w+b"
  // becomes "w+" and, with the letter added below, "w+e".
  for (const char16_t* c = mode; *c; ++c) {
    if (*c == u',') {  // ",ccs=ENCODING": text encodings are not offered
      errno = EINVAL;
      return nullptr;
    }
    if (*c == u'r' || *c == u'w' || *c == u'a' || *c == u'+') m += char(*c);
    else if (*c == u'b' || *c == u't' || *c == u'N' || *c == u'S' || *c == u'R' || *c == u'T' || *c == u'D') {
    } else if (*c == u'x') m += 'x';
    else {
      errno = EINVAL;
      return nullptr;
    }
  }
  // The check runs on the filtered text, so a mode of dropped letters alone, such as "b", is empty
  // here and refused, as is "+r".
  if (m.empty() || (m[0] != 'r' && m[0] != 'w' && m[0] != 'a')) {
    errno = EINVAL;
    return nullptr;
  }
  m += 'e';  // the stream's descriptor is not inherited by children
  return fopen(p.c_str(), m.c_str());
}

int _wrename(const char16_t* from, const char16_t* to) {
  std::string f, t;
  if (!utf8_path(from, f) || !utf8_path(to, t)) return -1;
  // RENAME_NOREPLACE lets the kernel test for the target and rename in one step; a separate
  // existence test would leave a gap in which another process could create the target.
  if (renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST || errno == ENOTEMPTY) errno = EACCES;
  return -1;
}

int _wunlink(const char16_t* path) {
  std::string p;
  if (!utf8_path(path, p)) return -1;
  if (unlink(p.c_str()) == 0) return 0;
  // Linux reports unlink of a directory as EISDIR, while POSIX names EPERM; both are turned into
  // the documented EACCES.
  if (errno == EISDIR || errno == EPERM) errno = EACCES;
  return -1;
}

int _wremove(const char16_t* path) { return _wunlink(path); }

char16_t* _wmktemp(char16_t* tmpl) {
  if (!tmpl) {
    errno = EINVAL;
    return nullptr;
  }
  const size_t n = u16len(tmpl);
  if (n < 6) {
    errno = EINVAL;
    return nullptr;
  }
  for (size_t i = n - 6; i < n; ++i)
    if (tmpl[i] != u'X') {
      errno = EINVAL;
      return nullptr;
    }
  // The candidates are built in a copy, so tmpl keeps its X units unless a free name is found.
  std::u16string name(tmpl, n);
  char digits[8];
  // The remainder and the zero padding give exactly five digits: process 42 gives "00042" and
  // process 1234567 gives "34567". With the first letter, "tmpXXXXXX" becomes "tmpa00042" for
  // process 42.
  snprintf(digits, sizeof digits, "%05u", unsigned(getpid()) % 100000u);
  for (int k = 0; k < 5; ++k) name[n - 5 + k] = char16_t(digits[k]);
  for (char16_t letter = u'a'; letter <= u'z'; ++letter) {
    name[n - 6] = letter;
    std::string p;
    if (!path_to_utf8(name.c_str(), p)) return nullptr;
    struct stat st;
    // Just ENOENT counts as a free name; another lstat error moves on to the next letter. lstat
    // does not follow links, so a dangling symbolic link counts as taken.
    if (lstat(p.c_str(), &st) != 0 && errno == ENOENT) {
      memcpy(tmpl, name.data(), n * sizeof(char16_t));
      return tmpl;
    }
  }
  errno = EEXIST;
  return nullptr;
}

char16_t* _wfullpath(char16_t* out, const char16_t* path, size_t maxlen) {
  // A null or empty path stands for the current directory itself.
  std::u16string text = path && *path ? std::u16string(path) : cwd16();
  if (text.empty() || text[0] != u'/') {
    std::u16string base = cwd16();
    if (base.empty()) return nullptr;
    text = base + u"/" + text;
  }
  std::vector<std::u16string> parts;
  size_t at = 0;
  // The bound includes text.size() so that the part after the last slash is also handled; at then
  // becomes size + 1 and ends the loop. "/a/./b/../c" keeps a, adds and removes b, adds c, and
  // gives "/a/c".
  while (at <= text.size()) {
    size_t slash = text.find(u'/', at);
    if (slash == std::u16string::npos) slash = text.size();
    std::u16string part = text.substr(at, slash - at);
    if (part == u"..") {
      // A ".." at the root has nothing to remove and is ignored, so "/.." gives "/".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(std::move(part));
    }
    at = slash + 1;
  }
  std::u16string full;
  for (const auto& p : parts) full += u"/" + p;
  if (full.empty()) full.push_back(u'/');
  if (!out) {
    // The new buffer has room for the result and for at least maxlen units, so a caller may go on
    // using the size it asked for.
    const size_t units = full.size() + 1 > maxlen ? full.size() + 1 : maxlen;
    out = static_cast<char16_t*>(malloc(units * sizeof(char16_t)));
    if (!out) {
      errno = ENOMEM;
      return nullptr;
    }
  } else if (full.size() + 1 > maxlen) {
    errno = ERANGE;
    return nullptr;
  }
  memcpy(out, full.c_str(), (full.size() + 1) * sizeof(char16_t));
  return out;
}

void _wsplitpath(const char16_t* path, char16_t* drive, char16_t* dir, char16_t* fname, char16_t* ext) {
  auto put = [](char16_t* o, const char16_t* s, size_t n) {
    if (!o) return;
    memcpy(o, s, n * sizeof(char16_t));
    o[n] = 0;
  };
  const size_t n = path ? u16len(path) : 0;
  size_t name_at = 0;
  for (size_t i = 0; i < n; ++i)
    if (path[i] == u'/') name_at = i + 1;
  // Starting at n means no dot and an empty extension. The search begins after the last slash, so
  // dots in directory names do not count: "/a.b/c.tar.gz" splits into "/a.b/", "c.tar" and ".gz".
  size_t dot = n;
  for (size_t i = name_at; i < n; ++i)
    if (path[i] == u'.') dot = i;
  const size_t dir_len = name_at, name_len = dot - name_at, ext_len = n - dot;
  // The three lengths are tested before an output is written, so an oversized part cannot leave a
  // partial split behind.
  if (dir_len + 1 > size_t(_MAX_DIR) || name_len + 1 > size_t(_MAX_FNAME) || ext_len + 1 > size_t(_MAX_EXT)) {
    put(drive, u"", 0);
    put(dir, u"", 0);
    put(fname, u"", 0);
    put(ext, u"", 0);
    errno = ERANGE;
    return;
  }
  put(drive, u"", 0);
  put(dir, path, dir_len);
  put(fname, path + name_at, name_len);
  put(ext, path + dot, ext_len);
}

int _wstat64(const char16_t* path, crt_stat64* out) {
  std::string p;
  if (!utf8_path(path, p)) return -1;
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return -1;
  fill(*out, st);
  out->st_size = int64_t(st.st_size);
  return 0;
}

int _fstat(int fd, crt_stat64i32* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  if (st.st_size > INT32_MAX) {
    errno = EOVERFLOW;
    return -1;
  }
  fill(*out, st);
  out->st_size = int32_t(st.st_size);
  return 0;
}

int _wchdir(const char16_t* path) {
  std::string p;
  if (!utf8_path(path, p)) return -1;
  return chdir(p.c_str()) == 0 ? 0 : -1;
}

char16_t* _wgetcwd(char16_t* buf, int maxlen) {
  const std::u16string cwd = cwd16();
  if (cwd.empty()) return nullptr;
  if (!buf) {
    // A zero or negative maxlen asks for no minimum here: for "/tmp", 0 allocates 5 units and 260
    // allocates 260.
    const size_t units = cwd.size() + 1 > size_t(maxlen > 0 ? maxlen : 0) ? cwd.size() + 1 : size_t(maxlen);
    buf = static_cast<char16_t*>(malloc(units * sizeof(char16_t)));
    if (!buf) {
      errno = ENOMEM;
      return nullptr;
    }
  } else if (maxlen <= 0 || cwd.size() + 1 > size_t(maxlen)) {
    errno = ERANGE;
    return nullptr;
  }
  memcpy(buf, cwd.c_str(), (cwd.size() + 1) * sizeof(char16_t));
  return buf;
}
