#pragma once
// What the native side needs of the web-view shell: the main thread and events
// to pages. The shell implements it; tests use the recording double in
// tests/support/fake_host.h.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tovel::core {

class Host {
public:
    virtual ~Host() = default;

    // Queues a task into the main thread's event loop; false once the loop has ended.
    virtual bool run_on_main(std::function<void()> task) = 0;

    // Sends an event to the windows of one label (and to every any-target
    // listener). A missing window is no error; a bad event name is.
    virtual std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                     const Json& payload) = 0;

    // Sends an event to every window.
    virtual std::expected<void, std::string> emit(std::string_view event, const Json& payload) = 0;
};

// Event names may hold letters, digits, "-", "/", ":" and "_" only.
bool valid_event_name(std::string_view name);

}  // namespace tovel::core
