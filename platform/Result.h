#pragma once
// "Done, or why not": the one way a step says it failed and why. Result<T> holds the value of a
// step that worked or the reason text of one that did not (as the user reads it: "Permission
// denied", "is a folder"); Result<> is the same without a value. A failure is made with
// Failed("reason"), which converts to any Result. Small and header-only, so every platform
// builds it alike.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace plovantis {

// Why a step failed; converts to a Result of any type.
struct Failure {
    std::string reason;
};

inline Failure Failed(std::string reason) {
    return Failure{std::move(reason)};
}

template <typename T = void>
class Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.reason)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    T& value() {
        assert(ok());
        return std::get<0>(state_);
    }
    const T& value() const {
        assert(ok());
        return std::get<0>(state_);
    }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    // Empty when ok().
    const std::string& reason() const {
        static const std::string kNone;
        return ok() ? kNone : std::get<1>(state_);
    }

  private:
    std::variant<T, std::string> state_;
};

template <>
class Result<void> {
  public:
    Result() = default;
    Result(Failure failure) : failed_(true), reason_(std::move(failure.reason)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& reason() const { return reason_; }

  private:
    bool failed_ = false;
    std::string reason_;
};

}  // namespace plovantis
