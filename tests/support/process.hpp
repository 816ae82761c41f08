#pragma once
// Runs a program for tests and collects its exit code and output.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vistar::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `argv` to completion (killed after `timeout`).
ProcessResult runProcess(const std::vector<std::string>& argv,
                         std::chrono::seconds timeout = std::chrono::seconds(30));

// A program running in the background with its output going to files.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv);
  ~BackgroundProcess();  // kills the program if it still runs
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int signo);
  // Waits for the exit; the exit code, or -1 on time-out or abnormal end.
  int wait(std::chrono::milliseconds timeout);
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::string out_path_;
  std::string err_path_;
};

}  // namespace vistar::test
