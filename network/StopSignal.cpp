/*
 * Guards a stop flag, a wake flag and an optional deadline with one mutex and condition variable.
 * stop() and wake() set their flag and then notify every waiter after releasing the lock.
 */
#include "network/StopSignal.h"

namespace plovantis {

void StopSignal::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

void StopSignal::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

bool StopSignal::stopped() const {
    // stopped_ is atomic, so a stop is seen without the lock; only the deadline needs it.
    if (stopped_) return true;
    std::lock_guard lock(mutex_);
    return deadline_ && std::chrono::steady_clock::now() >= *deadline_;
}

void StopSignal::stopAfter(double seconds) {
    std::lock_guard lock(mutex_);
    deadline_ = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(seconds));
}

std::optional<double> StopSignal::remaining() const {
    std::lock_guard lock(mutex_);
    if (!deadline_) return std::nullopt;
    const double left =
        std::chrono::duration<double>(*deadline_ - std::chrono::steady_clock::now()).count();
    return left > 0 ? left : 0;
}

bool StopSignal::wait(double seconds, bool wakeable) {
    std::unique_lock lock(mutex_);
    auto until = std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(seconds));
    // The wait never outlasts the deadline: with 5 s left, a 30 s back-off ends after 5 s and
    // returns false.
    if (deadline_ && *deadline_ < until) until = *deadline_;
    changed_.wait_until(lock, until,
                        [this, wakeable] { return stopped_.load() || (wakeable && woken_); });
    // Only a wakeable wait clears woken_, so a wake() during a back-off stays pending and ends the
    // next waitForWake at once.
    if (wakeable) woken_ = false;
    if (stopped_) return false;
    return !(deadline_ && std::chrono::steady_clock::now() >= *deadline_);
}

}  // namespace plovantis
