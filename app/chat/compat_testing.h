#pragma once
// Test helpers of the OpenAI-compatible paths: a clock that ticks on every
// reading, a host that stamps each event with that clock, an in-memory
// credential store that can be told to fail, and a world of one loopback
// server standing in for every provider and server.
#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ai/local_ai.h"
#include "chat/local_chat.h"
#include "chat/openai_compat.h"
#include "chat/testing.h"

namespace tovel::chat::compat_testing {

using core::Json;
using namespace std::chrono_literals;

// Each reading moves the time on by `step` ms and is counted, so that a
// server can wait until the client has taken in what it sent.
class TickingClock : public local_ai::Clock {
public:
    explicit TickingClock(std::uint64_t step = 40) : step_(step) {}
    std::uint64_t now_ms() override {
        std::lock_guard lock(m_);
        now_ += step_;
        ++reads_;
        cv_.notify_all();
        return now_;
    }
    asio::awaitable<bool> sleep(std::chrono::milliseconds) override { co_return true; }
    asio::awaitable<local_ai::WaitEnd> wait(std::chrono::milliseconds, local_ai::WakeSignal&) override {
        co_return local_ai::WaitEnd::elapsed;
    }
    // The time without reading the clock.
    std::uint64_t peek() {
        std::lock_guard lock(m_);
        return now_;
    }
    bool wait_reads(std::uint64_t count, std::chrono::milliseconds deadline = 10s) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, deadline, [&] { return reads_ >= count; });
    }
    std::uint64_t reads() {
        std::lock_guard lock(m_);
        return reads_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t step_;
    std::uint64_t now_ = 1000;
    std::uint64_t reads_ = 0;
};

struct StampedEvent {
    std::string label;
    std::string event;
    Json payload;
    std::uint64_t at = 0;  // the clock when it was sent
};

class StampingHost : public core::Host {
public:
    explicit StampingHost(TickingClock& clock) : clock_(clock) {}
    bool run_on_main(std::function<void()> task) override {
        task();
        return true;
    }
    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                             const Json& payload) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(m_);
            events_.push_back({std::string(label), std::string(event), payload, clock_.peek()});
            hook = on_event;
        }
        if (hook) hook();
        return {};
    }
    std::expected<void, std::string> emit(std::string_view event, const Json& payload) override {
        return emit_to("", event, payload);
    }
    std::vector<StampedEvent> events() {
        std::lock_guard lock(m_);
        return events_;
    }
    // The payloads of chat-delta sent to the island.
    std::vector<std::string> deltas() {
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e.label == "island" && e.event == "chat-delta") out.push_back(e.payload.get<std::string>());
        return out;
    }
    std::function<void()> on_event;  // set before the request starts

private:
    TickingClock& clock_;
    std::mutex m_;
    std::vector<StampedEvent> events_;
};

// The credential store's stand-in, whose writes can also be told to fail.
class MemoryStore : public testing::MemoryKeys {
public:
    local_chat::WriteSecret writer() {
        return [this](std::string_view name, std::string_view value) -> std::expected<void, std::string> {
            std::lock_guard lock(m_);
            ++writes_;
            if (fail_with_) return std::unexpected(*fail_with_);
            if (value.empty()) entries_.erase(std::string(name));
            else entries_[std::string(name)] = std::string(value);
            return {};
        };
    }
    std::optional<std::string> get(const std::string& name) {
        std::lock_guard lock(m_);
        auto it = entries_.find(name);
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    void fail_writes(std::optional<std::string> why) {
        std::lock_guard lock(m_);
        fail_with_ = std::move(why);
    }
    int writes() {
        std::lock_guard lock(m_);
        return writes_;
    }

private:
    std::optional<std::string> fail_with_;
    int writes_ = 0;
};

inline Json answer_fixture(std::string_view file, std::string_view name) { return testing::fixture(file, name); }

// An event stream of these lines, each ended by "\n\n".
inline std::string sse(const std::vector<Json>& events) {
    std::string out;
    for (const Json& e : events) out += "data: " + e.dump() + "\n\n";
    return out;
}
// One chunk whose delta carries the text.
inline Json delta(std::string text) {
    Json chunk = answer_fixture("chat-completion-chunks.json", "hello");
    chunk["choices"][0]["delta"]["content"] = std::move(text);
    return chunk;
}
inline test::HttpAnswer sse_answer(std::string body) {
    return test::HttpAnswer::text(200, std::move(body), "text/event-stream");
}

inline const std::string kStreamPath = "/v1/chat/completions";
inline const std::string kModelsPath = "/v1/models";

// Data folders in a temporary place, one loopback server for every provider
// (the cloud providers keep their paths on it), an empty credential store,
// an empty conversation and a clock that ticks.
struct CompatWorld {
    // `step`: how far the clock moves on each reading.
    explicit CompatWorld(std::uint64_t step = 40) : clock(std::make_shared<TickingClock>(step)) {
        services->read_secret = store.reader();
        services->http = std::make_shared<core::http::Client>();
        services->clock = clock;
        services->cloud_origin = server.base();
    }

    // A file dropped on the island.
    std::filesystem::path dropped(const std::string& name, const std::string& bytes) const {
        const auto path = core::inbox_dir() / name;
        test::write_file(path, bytes);
        return path;
    }

    // The settings of a local server at the loopback server.
    settings::Settings local(const std::string& provider, const std::string& model = "qwen3:8b") {
        settings::Settings s = settings::default_settings();
        s.chatProvider = provider;
        s.chatModels[provider] = model;
        if (provider == "ollama") s.ollamaUrl = server.base();
        if (provider == "lmstudio") s.lmstudioUrl = server.base();
        if (provider == "custom") s.customUrl = server.base();
        return s;
    }
    settings::Settings cloud(const std::string& provider) {
        settings::Settings s = settings::default_settings();
        s.chatProvider = provider;
        return s;
    }

    ChatResult ask(std::string query, const settings::Settings& s,
                   std::optional<ChatContext> context = std::nullopt) {
        return testing::run(openai_compat::compat_chat(
            *services, CompatQuestion{std::move(query), std::move(context), host, chat, s}));
    }

    std::vector<Json> plain() {
        std::lock_guard lock(chat.mutex);
        return chat.plain;
    }
    std::vector<Json> messages() {
        std::lock_guard lock(chat.mutex);
        return chat.messages;
    }

    test::TempEnv env;
    test::LoopbackServer server;
    MemoryStore store;
    std::shared_ptr<TickingClock> clock;
    std::shared_ptr<openai_compat::CompatServices> services = std::make_shared<openai_compat::CompatServices>();
    Chat chat;
    StampingHost host{*clock};
};

}  // namespace tovel::chat::compat_testing
