// Handles for pointers that an interface carries in 32-bit words: where a record keeps a
// pointer in a word that cannot hold one on a 64-bit target, the record keeps the interface's
// layout and the word carries a handle of this table instead. Handle 0 stands for none and is
// never given; a handle is not given again while its entry lives. Safe from any thread.
#ifndef ZJX_BASE_HANDLE_TABLE_H
#define ZJX_BASE_HANDLE_TABLE_H

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace zjx {

template <typename T> class HandleTable {
public:
    // A new handle for value (0 when every handle is taken).
    uint32_t add(const T& value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (entries_.size() >= kMaxEntries) {
            return 0;
        }
        do {
            next_++; // 32-bit wrap, past 0 and the handles still in use
        } while (next_ == 0 || entries_.count(next_) != 0);
        entries_.emplace(next_, value);
        return next_;
    }
    // The value of a live handle; nothing for 0, an unknown or a removed handle.
    std::optional<T> find(uint32_t handle) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(handle);
        if (it == entries_.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    // Forgets a handle (nothing for an unknown one); true when it was live.
    bool remove(uint32_t handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.erase(handle) != 0;
    }

private:
    static constexpr size_t kMaxEntries = 1u << 20;
    mutable std::mutex mutex_;
    std::unordered_map<uint32_t, T> entries_;
    uint32_t next_ = 0;
};

} // namespace zjx

#endif
