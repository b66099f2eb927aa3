#pragma once
// The agent's events to the island, held from the start until the island page
// listens: the pipe opens at start-up, the page a second or two later, and a
// session's first events would otherwise never reach it. The page takes what
// was held with the command `hook_backlog` once its listeners are in place;
// from then on every event goes straight through.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/host.h"
#include "core/json.h"

namespace tovel::hooks {

// Enough for the first turns of a few sessions; beyond it the oldest go.
inline constexpr std::size_t kHeldEventsBound = 256;

class HeldEvents : public core::Host {
  public:
    explicit HeldEvents(core::Host& inner, std::size_t bound = kHeldEventsBound)
        : inner_(inner), bound_(bound) {}

    bool run_on_main(std::function<void()> task) override {
        return inner_.run_on_main(std::move(task));
    }
    // Events to the island are held, in order, until release(); then sent.
    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                             const core::Json& payload) override;
    std::expected<void, std::string> emit(std::string_view event,
                                          const core::Json& payload) override;

    // The held events as [{event, payload}], oldest first, and no holding from
    // now on. A request that ended while held is left out with its end.
    core::Json release();

  private:
    struct Held {
        std::string event;
        core::Json payload;
    };
    core::Host& inner_;
    const std::size_t bound_;
    std::mutex mutex_;
    bool released_ = false;
    std::deque<Held> held_;
};

// hook_backlog.
std::vector<core::CommandSpec> held_event_rows(HeldEvents& events);

}  // namespace tovel::hooks
