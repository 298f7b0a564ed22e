#pragma once
// Large buffers that grow as they are filled once and then read (the lines of an export): a
// buffer grows in place where it can (realloc: for a large block the system moves its pages
// instead of copying them), so its bytes are written once, and the system clears only the
// memory that the final buffer holds, not every size it passed through.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace plovantis {

// A growing array of plain values, for hundreds of megabytes of them.
template <typename T>
class FlatBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    FlatBuffer() = default;
    ~FlatBuffer() { std::free(data_); }
    FlatBuffer(FlatBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    FlatBuffer& operator=(FlatBuffer&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }
    FlatBuffer(const FlatBuffer&) = delete;
    FlatBuffer& operator=(const FlatBuffer&) = delete;

    // Room for n more values after size(); valid until the buffer grows again.
    T* room(std::size_t n) {
        if (capacity_ - size_ < n) grow(size_ + n);
        return data_ + size_;
    }
    void commit(std::size_t n) { size_ += n; }
    // Keeps the first n values (n <= size()).
    void truncate(std::size_t n) { size_ = n; }
    void push_back(const T& value) {
        *room(1) = value;
        ++size_;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

  private:
    void grow(std::size_t atLeast) {
        std::size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
        while (capacity < atLeast) capacity *= 2;
        void* grown = std::realloc(data_, capacity * sizeof(T));
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<T*>(grown);
        capacity_ = capacity;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace plovantis
