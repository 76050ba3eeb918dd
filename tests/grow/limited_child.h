// Runs a piece of a test in a forked child under limits on its address
// space, CPU time and file sizes, so that a case about resources ends in a
// verdict instead of taking the machine: how the child ended and what it said.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <functional>
#include <new>
#include <string>

namespace grow_test {

struct ChildLimits {
  rlim_t memory = 0;       ///< address space [bytes], 0 for none (none under the address sanitizer)
  rlim_t cpuSeconds = 60;
  rlim_t fileBytes = 0;    ///< largest file [bytes], 0 for none
  bool killedPastFileBytes = false;  ///< a write past fileBytes kills the child instead of failing
};

struct ChildEnd {
  int exitCode = -1;  ///< -1 when a signal ended it
  int signal = 0;
  std::string said;
};

/// Runs body in a child: its return value is the child's exit code, and what
/// it puts in said comes back. An exception that escapes ends it with code
/// 90 (std::bad_alloc) or 91, saying what it was.
inline ChildEnd RunInChild(const std::function<int(std::string* said)>& body, const ChildLimits& limits) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    const auto cap = [](int resource, rlim_t v) {
      const rlimit r{v, v};
      if (::setrlimit(resource, &r) != 0) ::_exit(126);
    };
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizers' shadow memory takes more than any limit
    if (limits.memory) cap(RLIMIT_AS, limits.memory);
#endif
    cap(RLIMIT_CPU, limits.cpuSeconds);
    cap(RLIMIT_CORE, 0);
    if (limits.fileBytes) {
      cap(RLIMIT_FSIZE, limits.fileBytes);
      if (!limits.killedPastFileBytes) ::signal(SIGXFSZ, SIG_IGN);
    }
    std::string said;
    int code;
    try {
      code = body(&said);
    } catch (const std::bad_alloc&) {
      said = "std::bad_alloc";
      code = 90;
    } catch (const std::exception& e) {
      said = e.what();
      code = 91;
    }
    for (std::size_t at = 0; at < said.size();) {
      const ssize_t n = ::write(out[1], said.data() + at, said.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::_exit(code);
  }
  ::close(out[1]);
  ChildEnd end;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) end.said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return end;
  if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

}  // namespace grow_test
