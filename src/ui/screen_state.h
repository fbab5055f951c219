// A screen's program-wide state record, built the first time a screen uses it. A command-line
// run shows no screen, so it neither builds these records at its start nor destroys them at its
// end: the storage is constant-initialised and never torn down (the records hold only memory,
// which the process gives back when it ends).
#pragma once
#include <new>

template <class T>
class ScreenState {
public:
    constexpr ScreenState() = default;
    ScreenState(const ScreenState&) = delete;
    ScreenState& operator=(const ScreenState&) = delete;

    T& get() {
        if (!built_) {
            ::new (static_cast<void*>(storage_)) T();
            built_ = true;
        }
        return *std::launder(reinterpret_cast<T*>(storage_));
    }
    T& operator*() { return get(); }
    T* operator->() { return &get(); }
    bool built() const { return built_; }
    // Back to its start value; a record never built stays so (it starts at that value).
    void reset() {
        if (built_) get() = T{};
    }

private:
    alignas(T) unsigned char storage_[sizeof(T)] = {};
    bool built_ = false;
};
