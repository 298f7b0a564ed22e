#pragma once
// The pause between attempts, which another thread can cut short: stop() ends every wait at once
// for good (and abandons a request in flight through flag()), wake() ends the current wait only
// (new frames were queued). An optional deadline ends waits as stop() does, when it passes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace plovantis {

class StopSignal {
  public:
    void stop();
    void wake();
    bool stopped() const;
    // From now on, stopped() holds once this many seconds have passed.
    void stopAfter(double seconds);
    // Seconds until the deadline, or nothing without one.
    std::optional<double> remaining() const;
    // Waits the seconds out; false when stopped before or during the wait. wake() does not end
    // it (a back-off is not cut short by new frames).
    bool waitFor(double seconds) { return wait(seconds, false); }
    // The same, but wake() ends it too (an idle sender waiting for frames).
    bool waitForWake(double seconds) { return wait(seconds, true); }
    // For HttpRequest::cancel.
    const std::atomic<bool>* flag() const { return &stopped_; }

  private:
    bool wait(double seconds, bool wakeable);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> stopped_{false};
    bool woken_ = false;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace plovantis
