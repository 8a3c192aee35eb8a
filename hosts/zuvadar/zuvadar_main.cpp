// zuvadar: the stand-in interpreter. Starts one auxiliary processor with the
// system's parent-side channel code and drives it:
//
//   zuvadar [--ap PATH] list
//   zuvadar [--ap PATH] call NAME [--left JSON] --right JSON [--repeat N]
//   zuvadar [--ap PATH] script FILE
//
// Exit status: 0 success, 1 a malformed argument or a processor that cannot
// be started (the line says why) or does not announce the name (no child is
// started for a malformed argument), a result that does not fit in memory,
// output (the list or a result) that cannot be written, a child that could
// not be ended with the quit code (it is then terminated) or ended
// abnormally; 2 an APL error (printed as {"error": N}). Every failure is one
// line on standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "core/pocket.h"
#include "hosts/zuvadar/array_json.h"
#include "hosts/zuvadar/zuvadar_session.h"

namespace {

// A failure of zuvadar itself: one line on standard error, status 1.
int failure(const std::string& why) {
  std::cerr << "zuvadar: " << why << "\n";
  return 1;
}

struct Call {
  std::string name;
  PocketPtr left, right;
};

// A malformed command line: one line on standard error, status 1.
int usage(const std::string& why) {
  std::cerr << "zuvadar: " << why
            << " (usage: zuvadar [--ap PATH] list | call NAME [--left JSON] --right JSON [--repeat N] | script FILE)\n";
  return 1;
}

bool parse_array(const std::string& text, PocketPtr* out, const std::string& what, std::string* error) {
  Pocket* p = nullptr;
  std::string why;
  if (!array_from_json_text(text, &p, &why)) {
    *error = what + ": " + why;
    return false;
  }
  out->reset(p);
  return true;
}

// Prints one result line as the block is walked; false when standard output
// cannot take it.
bool print_result(int code, const Pocket* result) {
  JsonSink out(stdout);
  if (code != 0) {
    out.put("{\"error\": " + std::to_string(code) + "}");
  } else {
    array_write_json(result, out);
  }
  out.put('\n');
  return out.flush() && std::fflush(stdout) == 0;
}

// Ends the session with the quit code; a failure of any step is zuvadar's.
int stop_session(ZuvadarSession& session, int status) {
  bool unclean = false;
  const int code = session.stop(&unclean);
  if (session.terminated()) return failure("the processor did not end on the quit code and was terminated");
  if (unclean) return failure("the processor ended abnormally (exit status " + std::to_string(code) + ")");
  return status;
}

// Runs calls on one child. Returns the exit status.
int run_calls(const std::string& ap, std::vector<Call>& calls, uint64_t repeat) {
  std::string error;
  ZuvadarSession session;
  if (!ZuvadarSession::prepare(&error) || !session.start(ap, &error)) return failure(error);
  std::vector<int> indexes;
  for (const auto& c : calls) {
    const int i = session.find(c.name);
    if (i < 0) {
      stop_session(session, 1);
      return failure("the processor does not announce \"" + c.name + "\"");
    }
    indexes.push_back(i);
  }
  int status = 0;
  for (size_t k = 0; k < calls.size(); ++k) {
    int code = 0;
    PocketPtr result;
    for (uint64_t r = 0; r < repeat; ++r) {
      Pocket* p = nullptr;
      result.reset();
      code = session.call(indexes[k], calls[k].left.get(), calls[k].right.get(), &p);
      result.reset(p);
      if (code) break;
    }
    if (code && session.failed_here()) {
      session.abandon();
      return failure("the result of " + calls[k].name + " does not fit in memory (error " + std::to_string(code) + ")");
    }
    if (!print_result(code, result.get())) {
      const int e = errno;
      stop_session(session, 1);
      return failure(std::string("cannot write the result: ") + std::strerror(e));
    }
    if (code) status = 2;
  }
  return stop_session(session, status);
}

// The whole of a script file; false when it cannot be read (a directory, no
// permission, a read error).
bool read_file(const std::string& path, std::string* text, std::string* why) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *why = std::strerror(errno);
    return false;
  }
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
  const bool bad = std::ferror(f);
  const int e = errno;
  std::fclose(f);
  if (bad) *why = std::strerror(e);
  return !bad;
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string ap;
  size_t i = 0;
  while (i < args.size() && args[i] == "--ap") {
    if (i + 1 >= args.size()) return usage("--ap needs a command line");
    ap = args[i + 1];
    i += 2;
  }
  if (i >= args.size()) return usage("no command given");
  if (ap.empty()) ap = default_ap_command();
  const std::string verb = args[i++];

  if (verb == "list") {
    if (i != args.size()) return usage("list takes no arguments");
    std::string error;
    ZuvadarSession session;
    if (!ZuvadarSession::prepare(&error) || !session.start(ap, &error)) return failure(error);
    for (const auto& c : session.commands()) {
      std::string name;
      for (char16_t u : c.name) name.push_back(u < 0x80 ? char(u) : '?');
      std::printf("%lld %s 0x%llx\n", (long long)c.index, name.c_str(), (unsigned long long)c.flags);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      const int e = errno;
      stop_session(session, 1);
      return failure(std::string("cannot write the list: ") + std::strerror(e));
    }
    return stop_session(session, 0);
  }

  if (verb == "call") {
    if (i >= args.size()) return usage("call needs a command name");
    Call c;
    c.name = args[i++];
    bool have_right = false;
    uint64_t repeat = 1;
    std::string error;
    while (i < args.size()) {
      const std::string opt = args[i];
      if (i + 1 >= args.size()) return usage(opt + " needs a value");
      const std::string value = args[i + 1];
      i += 2;
      if (opt == "--left") {
        if (!parse_array(value, &c.left, "--left", &error)) return usage(error);
      } else if (opt == "--right") {
        if (!parse_array(value, &c.right, "--right", &error)) return usage(error);
        have_right = true;
      } else if (opt == "--repeat") {
        char* end = nullptr;
        unsigned long long n = std::strtoull(value.c_str(), &end, 10);
        if (value.empty() || *end || n == 0 || value[0] == '-') return usage("--repeat needs a positive count");
        repeat = n;
      } else {
        return usage("unknown option " + opt);
      }
    }
    if (!have_right) return usage("call needs --right");
    std::vector<Call> calls;
    calls.push_back(std::move(c));
    return run_calls(ap, calls, repeat);
  }

  if (verb == "script") {
    if (i + 1 != args.size()) return usage("script needs one file");
    std::string text, why;
    if (!read_file(args[i], &text, &why)) return failure("cannot read " + args[i] + ": " + why);
    std::vector<Call> calls;
    std::string line, error;
    int number = 0;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      line = text.substr(at, end - at);
      at = end + 1;
      ++number;
      if (line.empty()) continue;
      const size_t t1 = line.find('\t');
      const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
      if (t2 == std::string::npos) return usage("line " + std::to_string(number) + ": NAME<TAB>LEFT<TAB>RIGHT expected");
      Call c;
      c.name = line.substr(0, t1);
      const std::string left = line.substr(t1 + 1, t2 - t1 - 1);
      const std::string right = line.substr(t2 + 1);
      const std::string where = "line " + std::to_string(number);
      if (!left.empty() && !parse_array(left, &c.left, where + " left", &error)) return usage(error);
      if (!parse_array(right, &c.right, where + " right", &error)) return usage(error);
      calls.push_back(std::move(c));
    }
    return run_calls(ap, calls, 1);
  }
  return usage("unknown command " + verb);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // The child, if one runs, notices that its parent has gone and ends.
    return failure("out of memory");
  }
}
