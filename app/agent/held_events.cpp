#include "agent/held_events.h"

#include <set>

#include "agent/hooks.h"

namespace tovel::hooks {

using core::Json;

std::expected<void, std::string> HeldEvents::emit_to(std::string_view label, std::string_view event,
                                                     const Json& payload) {
    {
        std::lock_guard lock(mutex_);
        if (!released_ && label == "island") {
            if (!core::valid_event_name(event))
                return std::unexpected(std::string("invalid event name"));
            held_.push_back({std::string(event), payload});
            if (held_.size() > bound_) held_.pop_front();
            return {};
        }
    }
    return inner_.emit_to(label, event, payload);
}

std::expected<void, std::string> HeldEvents::emit(std::string_view event, const Json& payload) {
    return inner_.emit(event, payload);
}

Json HeldEvents::release() {
    std::deque<Held> held;
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        held.swap(held_);
    }
    std::set<std::string> ended;
    for (const auto& h : held)
        if (h.event == kEndedEvent && h.payload.is_object() &&
            h.payload.value("request_id", Json()).is_string())
            ended.insert(h.payload["request_id"].get<std::string>());
    auto over = [&ended](const Held& h) {
        if (!h.payload.is_object()) return false;
        auto id = h.payload.find("request_id");
        return id != h.payload.end() && id->is_string() && ended.contains(id->get<std::string>());
    };
    Json out = Json::array();
    for (auto& h : held) {
        if (over(h)) continue;
        Json item = Json::object();
        item["event"] = std::move(h.event);
        item["payload"] = std::move(h.payload);
        out.push_back(std::move(item));
    }
    return out;
}

std::vector<core::CommandSpec> held_event_rows(HeldEvents& events) {
    return {{"hook_backlog", core::Runs::main,
             [&events](const core::Invocation&, core::Responder respond) {
                 respond(events.release());
             }}};
}

}  // namespace tovel::hooks
