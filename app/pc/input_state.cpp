#include "pc/input_state.h"

#include <thread>

namespace tovel::pc {

namespace {

constexpr std::chrono::milliseconds kAfterEachSend{6};

bool is_key_release(const InputRecord& r) {
    return !r.mouse && (r.key.flags & platform::KEYEVENTF_KEYUP) != 0;
}

InputRecord key_record(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
    InputRecord r;
    r.key = {vk, scan, flags};
    return r;
}

}  // namespace

InputRecord key_press(std::uint16_t vk) { return key_record(vk, 0, 0); }
InputRecord key_release(std::uint16_t vk) { return key_record(vk, 0, platform::KEYEVENTF_KEYUP); }
InputRecord unit_press(std::uint16_t unit) {
    return key_record(0, unit, platform::KEYEVENTF_UNICODE);
}
InputRecord unit_release(std::uint16_t unit) {
    return key_record(0, unit, platform::KEYEVENTF_UNICODE | platform::KEYEVENTF_KEYUP);
}
InputRecord mouse_input(std::int32_t dx, std::int32_t dy, std::uint32_t data, std::uint32_t flags) {
    InputRecord r;
    r.mouse = true;
    r.pointer = {dx, dy, data, flags};
    return r;
}

std::optional<WindowHandle> InputState::marked_front_window() const {
    std::lock_guard lock(mutex_);
    return marked_;
}

void InputState::mark_front_window(WindowHandle window) {
    std::lock_guard lock(mutex_);
    marked_ = window;
}

std::function<void(std::chrono::milliseconds)> real_sleep() {
    return [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
}

void send_inputs(InputDesk& desk, std::span<const InputRecord> events) {
    for (std::size_t at = 0; at < events.size();) {
        const std::size_t count = at + 1 < events.size() && is_key_release(events[at + 1]) ? 2 : 1;
        desk.sender.send_input(events.subspan(at, count));
        desk.sleep(kAfterEachSend);
        at += count;
    }
}

void record_own_input(InputDesk& desk) { desk.state.set_own_input_tick(desk.clock.tick_count()); }

}  // namespace tovel::pc
