#pragma once
// A key sender that tests set up: it records what it is given, can be told
// to take fewer records than a call holds, answers the keyboard's state from
// a function and gives the keyboard's usual scan codes. Keyboard-and-mouse
// sequences are logged one call at a time, with the screen and the cursor
// that tests set.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/input.h"

namespace tovel::platform::fake {

class FakeKeySender : public KeySender {
  public:
    std::size_t send(std::span<const KeyRecord> records) override {
        std::function<void(std::span<const KeyRecord>)> hook;
        std::size_t take = records.size();
        {
            std::lock_guard lock(mutex_);
            if (short_by_ && *short_by_ <= take) take -= *short_by_, short_by_.reset();
            sent_.insert(sent_.end(), records.begin(), records.begin() + static_cast<long>(take));
            batches_.push_back(records.size());
            hook = on_send_;
        }
        if (hook) hook(records.first(take));
        return take;
    }
    std::size_t send_input(std::span<const InputRecord> records) override {
        std::function<void(std::span<const InputRecord>)> hook;
        {
            std::lock_guard lock(mutex_);
            calls_.emplace_back(records.begin(), records.end());
            hook = on_input_;
        }
        if (hook) hook(records);
        return records.size();
    }
    Rect virtual_screen() override {
        std::lock_guard lock(mutex_);
        return screen_;
    }
    bool set_cursor_pos(int x, int y) override {
        std::lock_guard lock(mutex_);
        cursor_sets_.push_back({double(x), double(y)});
        return true;
    }
    bool key_held(std::uint32_t vk) override {
        std::lock_guard lock(mutex_);
        return held_ && held_(vk);
    }
    std::uint16_t scan_code(std::uint32_t vk) override {
        switch (vk) {
            case VK_SHIFT: return 0x2A;
            case VK_RETURN: return 0x1C;
            case VK_SPACE: return 0x39;
            default: return 0;
        }
    }

    // The next call takes this many records fewer than it is given.
    void take_fewer(std::size_t by) {
        std::lock_guard lock(mutex_);
        short_by_ = by;
    }
    void held(std::function<bool(std::uint32_t vk)> held) {
        std::lock_guard lock(mutex_);
        held_ = std::move(held);
    }
    // Called after each call with what was taken, outside the fake's lock.
    void on_send(std::function<void(std::span<const KeyRecord>)> call) {
        std::lock_guard lock(mutex_);
        on_send_ = std::move(call);
    }
    // Called after each send_input with its records, outside the fake's lock.
    void on_input(std::function<void(std::span<const InputRecord>)> call) {
        std::lock_guard lock(mutex_);
        on_input_ = std::move(call);
    }
    void set_virtual_screen(Rect screen) {
        std::lock_guard lock(mutex_);
        screen_ = screen;
    }
    // The records of each send_input call.
    std::vector<std::vector<InputRecord>> input_calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Point> cursor_sets() const {
        std::lock_guard lock(mutex_);
        return cursor_sets_;
    }
    std::vector<KeyRecord> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // The size of each call.
    std::vector<std::size_t> batches() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<KeyRecord> sent_;
    std::vector<std::size_t> batches_;
    std::optional<std::size_t> short_by_;
    std::function<bool(std::uint32_t)> held_;
    std::function<void(std::span<const KeyRecord>)> on_send_;
    std::vector<std::vector<InputRecord>> calls_;
    std::function<void(std::span<const InputRecord>)> on_input_;
    Rect screen_{0, 0, 1920, 1080};
    std::vector<Point> cursor_sets_;
};

}  // namespace tovel::platform::fake
