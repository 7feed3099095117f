#pragma once
// Keeps a slow rebuild from undoing a newer one. Every rebuild takes a number when it starts; its
// menu is set only when that number is higher than the one of the menu already set, so a rebuild
// whose engine answered late never replaces what a later rebuild showed. Any thread.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace quib::tray {

class MenuOrder {
public:
    // A rebuild starts: its number, higher than every number given before.
    std::uint64_t start() { return ++started_; }

    // Sets a rebuild's menu through `set` (which gives whether the menu was taken) when its number
    // is newer than the menu set last; returns whether it was set.
    template <class Set>
    bool set_if_newer(std::uint64_t number, Set&& set) {
        std::scoped_lock lock(mutex_);
        if (number <= shown_) return false;
        if (!set()) return false;
        shown_ = number;
        return true;
    }

private:
    std::atomic<std::uint64_t> started_{0};
    std::mutex mutex_;
    std::uint64_t shown_ = 0;   // the number of the menu set last; 0 is the first menu of all
};

}  // namespace quib::tray
