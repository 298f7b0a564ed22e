#pragma once
// How plovantis-decode takes the signals that end a run: SIGINT, SIGTERM and SIGHUP set a flag
// that the run asks between its steps; SIGPIPE and SIGXFSZ are ignored, so that a closed
// standard output or a file size limit fails the write, which the run reports and ends on.

#include <atomic>
#include <chrono>
#include <thread>

#include "network/StopSignal.h"

namespace plovantis::cli {

// restartCalls: a system call that the signal interrupts is resumed (live mode, where the
// flag is asked often); without it a blocking call returns at once (a FIFO's open in batch mode).
void CatchStopSignals(bool restartCalls);

bool StopSignalled();
int StopSignal();

// After the clean-up: the program ends by the signal that stopped it, as its caller expects.
[[noreturn]] void EndBySignal(int signal);

// A signal ends the waits and the request in flight of a sender, a fetch or a write at once:
// the flag that the handler sets is looked at ten times a second while this lives.
class SignalWatch {
  public:
    explicit SignalWatch(plovantis::StopSignal& stop)
        : thread_([this, &stop] {
              while (!done_) {
                  if (StopSignalled()) {
                      stop.stop();
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          }) {}
    ~SignalWatch() {
        done_ = true;
        thread_.join();
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace plovantis::cli
