// PlainList: a growable array of a trivially copyable type whose appends stay inline.
//
// std::vector's push_back and resize() that grow are calls of their own (the compiler keeps
// the reallocation with them), which a loop adding a few items per element pays each time.
// Here an append is a compare and a store; only growing the room is out of line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>
#include <type_traits>

#include "base/alloc_tracking.hpp"

namespace marrowvine::base {

template <class T>
class PlainList {
    // Moved by a byte copy and never destroyed: a type whose bytes are all it is.
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    PlainList() = default;
    PlainList(const PlainList&) = delete;
    PlainList& operator=(const PlainList&) = delete;
    PlainList(PlainList&& other) noexcept
        : items_(std::exchange(other.items_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    PlainList& operator=(PlainList&& other) noexcept {
        if (this != &other) {
            release();
            items_ = std::exchange(other.items_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    ~PlainList() { release(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return capacity_; }
    T* data() { return items_; }
    const T* data() const { return items_; }
    T& operator[](std::size_t i) { return items_[i]; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }

    void clear() { size_ = 0; }
    // Drops the items from `n` on (the items need no destructor).
    void shrink_to(std::size_t n) {
        if (n < size_) size_ = n;
    }
    void reserve(std::size_t n) {
        if (n > capacity_) regrow(n);
    }
    void push_back(const T& item) {
        if (size_ == capacity_) [[unlikely]] regrow(size_ + 1);
        items_[size_++] = item;
    }
    // A new item, value-initialised.
    T& emplace_back() {
        if (size_ == capacity_) [[unlikely]] regrow(size_ + 1);
        T* at = &items_[size_++];
        *at = T{};
        return *at;
    }
    // `n` new items, value-initialised, at the end; they stay put until more are added.
    T* add(std::size_t n) {
        if (capacity_ - size_ < n) [[unlikely]] regrow(size_ + n);
        T* at = items_ + size_;
        std::fill(at, at + n, T{});
        size_ += n;
        return at;
    }

private:
    // Room for at least `n` items, at least twice the room before, counted as the module's
    // allocations are; the room past the items is left as it comes (every append sets what it adds).
    [[gnu::noinline]] void regrow(std::size_t n) {
        const std::size_t room = std::max({n, 2 * capacity_, std::size_t{8}});
        void* items = items_ == nullptr ? tracking_alloc(room * sizeof(T), alignof(T))
                                        : tracking_realloc(items_, capacity_ * sizeof(T), alignof(T), room * sizeof(T));
        if (items == nullptr) throw std::bad_alloc();
        items_ = static_cast<T*>(items);
        capacity_ = room;
    }
    void release() {
        if (items_ != nullptr) tracking_dealloc(items_, capacity_ * sizeof(T), alignof(T));
    }

    T* items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace marrowvine::base
