#pragma once
// A desktop for the PC input tests: fake windows, desktop, sender and tick,
// and a sleep that only moves the tick on and counts what was slept.
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "pc/input_state.h"
#include "platform/fake/desktop.h"
#include "platform/fake/idle.h"
#include "platform/fake/key_sender.h"
#include "platform/fake/top_windows.h"

namespace tovel::pc::testing {

struct FakeInputDesk {
    platform::fake::FakeTopWindows windows;
    platform::fake::FakeDesktop desktop;
    platform::fake::FakeKeySender sender;
    platform::fake::FakeIdle clock;
    InputState state;
    std::vector<int> sleeps;  // milliseconds, in order
    // Called after each sleep, with the tick moved on: the world changing meanwhile.
    std::function<void()> on_sleep;
    InputDesk desk{windows,
                   desktop,
                   sender,
                   clock,
                   [this](std::chrono::milliseconds ms) {
                       sleeps.push_back(static_cast<int>(ms.count()));
                       clock.advance(static_cast<std::uint32_t>(ms.count()));
                       if (on_sleep) on_sleep();
                   },
                   platform::fake::FakeDesktop::kOwnPid,
                   state};

    // An Alt tap lifts the fake's foreground lock, as the system's does.
    void alt_lifts_lock() {
        sender.on_input([this](std::span<const InputRecord> records) {
            for (const InputRecord& r : records)
                if (!r.mouse && r.key.vk == platform::VK_MENU) windows.alt_tapped();
        });
    }
    // The sleeps other than send_inputs' 6 ms pauses.
    std::vector<int> waits() const {
        std::vector<int> out;
        for (int ms : sleeps)
            if (ms != 6) out.push_back(ms);
        return out;
    }
    // Each send_input call's records.
    std::vector<std::vector<InputRecord>> calls() const { return sender.input_calls(); }
    // All records sent, flattened.
    std::vector<InputRecord> events() const {
        std::vector<InputRecord> out;
        for (const auto& call : sender.input_calls())
            out.insert(out.end(), call.begin(), call.end());
        return out;
    }
};

}  // namespace tovel::pc::testing
