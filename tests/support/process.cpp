/*
 * Runs external programs as forked children, with stdin read from /dev/null and stdout and stderr
 * written to temporary files under /tmp that are read afterwards. runProcess starts a program and
 * waits for it with a deadline, killing it when the deadline passes. BackgroundProcess keeps a
 * child running so a test can signal it and wait for its exit. Its destructor kills and reaps a
 * child that was never waited for, then deletes both files.
 */
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace vistar::test {
namespace {

std::string tempPath(const char* tag) {
  std::string pattern = "/tmp/vistar_proc_" + std::string(tag) + "_XXXXXX";
  // mkstemp creates the file, so the child can open it for writing without O_CREAT; only the path
  // is kept.
  const int fd = ::mkstemp(pattern.data());
  if (fd >= 0) ::close(fd);
  return pattern;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
  const pid_t pid = ::fork();
  // In the child the opened files replace descriptors 0, 1 and 2 before execv; if execv returns,
  // _exit(127) ends the child without running the parent's exit handlers.
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_TRUNC);
    const int e = ::open(err.c_str(), O_WRONLY | O_TRUNC);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::dup2(in, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Polls every 10 ms with WNOHANG. It returns the exit status, -1 when the child was ended by a
// signal or waitpid fails, and -2 when the deadline passes with the child still running.
int waitFor(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -2;  // still running
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
  const std::string out = tempPath("out");
  const std::string err = tempPath("err");
  const pid_t pid = spawn(argv, out, err);
  ProcessResult result;
  result.exit_code = waitFor(pid, timeout);
  // On a timeout the child is killed and reaped so it leaves no zombie, and the result reports -1,
  // the same as an abnormal end.
  if (result.exit_code == -2) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    result.exit_code = -1;
  }
  result.out = readAll(out);
  result.err = readAll(err);
  ::unlink(out.c_str());
  ::unlink(err.c_str());
  return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv)
    : out_path_(tempPath("out")), err_path_(tempPath("err")) {
  pid_ = spawn(argv, out_path_, err_path_);
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::unlink(out_path_.c_str());
  ::unlink(err_path_.c_str());
}

void BackgroundProcess::signal(int signo) {
  if (pid_ > 0) ::kill(pid_, signo);
}

int BackgroundProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const int code = waitFor(pid_, timeout);
  // On a timeout pid_ is kept, so a later wait or the destructor still deals with the child.
  if (code == -2) return -1;
  // The child is reaped, so signal and the destructor must no longer touch this pid.
  pid_ = -1;
  return code;
}

// Each call rereads the file, returning all output up to that moment.
std::string BackgroundProcess::out() const { return readAll(out_path_); }
std::string BackgroundProcess::err() const { return readAll(err_path_); }

}  // namespace vistar::test
