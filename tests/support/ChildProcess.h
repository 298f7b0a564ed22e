#pragma once
// A program run beside the test (the decoder, a software modem), with its standard output and
// error in files, an optional pipe to its standard input, and signals by its process id.
// POSIX only: the live-reception suites that need it skip elsewhere.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace plovantis::test {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();  // a child still running is killed and waited for
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is the program's path. False when it could not be started.
    bool start(const std::vector<std::string>& argv, const std::string& stdoutPath,
               const std::string& stderrPath, bool pipeStdin = false);
    bool writeStdin(std::span<const std::uint8_t> bytes);
    void closeStdin();
    void signal(int number);
    // The exit code, or -1 when it ended by a signal or did not end within the time.
    int wait(double seconds = 20);
    bool running() const { return pid_ > 0; }
    long pid() const { return pid_; }

  private:
    long pid_ = -1;
    int stdin_ = -1;
};

// Polls until the predicate holds or the time is up; true when it held.
bool WaitUntil(double seconds, const std::function<bool()>& holds);

}  // namespace plovantis::test
