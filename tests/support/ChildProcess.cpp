/*
 * Runs a program beside a test with posix_spawn. Its standard output and error go to truncated
 * files, and its standard input comes from a pipe or /dev/null. WaitUntil polls for its end. pid_
 * is positive only from a successful start until a wait that saw the exit, and signal, running and
 * the destructor go by it. stdin_ holds the pipe's write end until closeStdin. Off POSIX, start
 * always fails and the other calls do nothing.
 */
#include "support/ChildProcess.h"

#include <chrono>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace plovantis::test {

// The predicate is checked before the deadline, so one that already holds returns true even with
// zero seconds; between checks the thread sleeps 20 ms.
bool WaitUntil(double seconds, const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

#ifndef _WIN32

ChildProcess::~ChildProcess() {
    // Closing the pipe first lets a child that reads to the end of its input see that end; the
    // kill follows regardless, and the wait reaps the child.
    closeStdin();
    if (pid_ > 0) {
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
        wait(5);
    }
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& stdoutPath,
                         const std::string& stderrPath, bool pipeStdin) {
    int pipeFds[2] = {-1, -1};
    if (pipeStdin && ::pipe(pipeFds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeStdin) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Nothing else of the test goes with the child: an inherited listening socket of a test's
    // server would keep its port taken (and accepting) after the server closed it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn takes args[0] as the path itself, with no search of PATH; the pointers in args
    // stay valid only as long as argv does.
    const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent never reads the pipe, so its read end is closed here; the write end is kept only
    // when the child started.
    if (pipeStdin) {
        ::close(pipeFds[0]);
        if (failed != 0) {
            ::close(pipeFds[1]);
        } else {
            stdin_ = pipeFds[1];
        }
    }
    if (failed != 0) return false;
    pid_ = pid;
    return true;
}

bool ChildProcess::writeStdin(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop goes on from offset done; an error or
        // a zero return ends it with false.
        const ssize_t n = ::write(stdin_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void ChildProcess::closeStdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
}

void ChildProcess::signal(int number) {
    if (pid_ > 0) ::kill(static_cast<pid_t>(pid_), number);
}

int ChildProcess::wait(double seconds) {
    if (pid_ <= 0) return -1;
    int status = 0;
    const bool ended = WaitUntil(
        seconds, [&] { return ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == pid_; });
    if (!ended) return -1;
    // Cleared so running() turns false and no later kill reaches a reaped id; after a timeout pid_
    // stays set, and the destructor still kills the child.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#else

ChildProcess::~ChildProcess() = default;
bool ChildProcess::start(const std::vector<std::string>&, const std::string&, const std::string&,
                         bool) {
    return false;
}
bool ChildProcess::writeStdin(std::span<const std::uint8_t>) {
    return false;
}
void ChildProcess::closeStdin() {}
void ChildProcess::signal(int) {}
int ChildProcess::wait(double) {
    return -1;
}

#endif

}  // namespace plovantis::test
