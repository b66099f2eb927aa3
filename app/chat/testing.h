#pragma once
// Test helpers of the chat: an in-memory credential store, the fake services'
// answers, and a world of loopback services, histories and data folders.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "chat/chat.h"
#include "core/base64.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "settings/store.h"
#include "support/commands.h"
#include "support/fake_host.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"

namespace tovel::chat::testing {

using core::Json;
using test::HttpAnswer;

inline constexpr std::chrono::seconds kWait{30};

// The credential store's stand-in: entries by name, an empty text as no entry.
class MemoryKeys {
  public:
    void set(const std::string& name, std::string value) {
        std::lock_guard lock(m_);
        entries_[name] = std::move(value);
    }
    ReadSecret reader() {
        return [this](std::string_view name) -> std::optional<std::string> {
            std::lock_guard lock(m_);
            auto it = entries_.find(std::string(name));
            if (it == entries_.end() || it->second.empty()) return std::nullopt;
            return it->second;
        };
    }

  protected:
    std::mutex m_;
    std::map<std::string, std::string> entries_;
};

// One named answer of a fixture file in tests/support/api-fixtures.
inline Json fixture(std::string_view file, std::string_view name) {
    static std::mutex m;
    static std::map<std::string, Json> files;
    std::lock_guard lock(m);
    auto it = files.find(std::string(file));
    if (it == files.end()) {
        auto parsed =
            core::parse_json(test::read_file(std::filesystem::path(TOVEL_API_FIXTURES) / file));
        EXPECT_TRUE(parsed) << file;
        it = files.emplace(std::string(file), parsed ? *parsed : Json::object()).first;
    }
    auto entry = it->second.find(std::string(name));
    EXPECT_NE(entry, it->second.end()) << file << " has no " << name;
    return entry == it->second.end() ? Json() : *entry;
}
inline HttpAnswer messages_answer(std::string_view name) {
    return HttpAnswer::json(200, fixture("messages.json", name));
}
inline HttpAnswer gemini_answer(std::string_view name) {
    return HttpAnswer::json(200, fixture("generate-content.json", name));
}
inline HttpAnswer gemini_error(int status, std::string_view name) {
    return HttpAnswer::json(status, fixture("generate-content-errors.json", name));
}

// Runs a task to its end on an executor of its own.
template <class T>
T run(asio::awaitable<T> task) {
    asio::io_context io;
    auto result = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run_for(kWait);
    const bool done = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(done) << "the task did not finish";
    if (!done) std::abort();  // its frame still refers to the test's objects
    return result.get();
}

struct English {
    explicit English(bool on = true) { core::set_english_ui(on); }
    ~English() { core::set_english_ui(false); }
};

inline const std::string kMessagesPath = "/v1/messages";
inline std::string gemini_path(std::string_view model) {
    return "/v1beta/models/" + std::string(model) + ":generateContent";
}

// Data folders in a temporary place, one loopback server standing in for both
// services, an empty credential store and empty conversations.
struct World {
    World() {
        services->read_secret = keys.reader();
        services->endpoints = {server.base(), server.base() + "/v1beta/models"};
        services->http = std::make_shared<core::http::Client>();
        gemini::clear_grounding_refused_for_test();
    }
    // The client's completions post into the runtime: it stops first.
    ~World() {
        services->http->stop();
        gemini::clear_grounding_refused_for_test();
    }

    // A file dropped on the island.
    std::filesystem::path dropped(const std::string& name, const std::string& bytes) const {
        const auto path = core::inbox_dir() / name;
        test::write_file(path, bytes);
        return path;
    }

    ChatResult claude(std::string query, std::optional<ChatContext> context = std::nullopt,
                      std::string model = "claude-opus-5") {
        return run(claude::ask_claude(*services, std::move(query), std::move(context),
                                      *histories.claude, std::move(model)));
    }
    ChatResult gemini(std::string query, std::optional<ChatContext> context = std::nullopt,
                      std::string model = "gemini-3.8-flash") {
        return run(gemini::ask_gemini(*services, std::move(query), std::move(context),
                                      *histories.gemini, std::move(model)));
    }

    test::TempEnv env;
    core::Runtime runtime{2, 1};  // the commands' own, outliving the client
    test::LoopbackServer server;
    MemoryKeys keys;
    std::shared_ptr<Services> services = std::make_shared<Services>();
    Histories histories;
    test::FakeHost host;
};

// The command rows over a world, with a scripted stand-in for the
// OpenAI-compatible providers, run on the world's runtime.
struct Commands {
    explicit Commands(World& world, settings::Settings initial = settings::default_settings())
        : world(world), store(std::make_shared<settings::SettingsStore>(std::move(initial))) {
        auto compat = [this](CompatQuestion q) { return scripted(this, std::move(q)); };
        deps = std::make_shared<const ChatDeps>(ChatDeps{world.services, compat, world.host});
        rows = command_rows(store, world.histories, deps, world.runtime.executor());
    }

    // The answer of a command, waited for up to kWait.
    core::Reply call(const std::string& command, Json args = Json::object()) {
        for (const auto& row : rows) {
            if (row.name != command) continue;
            auto answer = std::make_shared<std::promise<core::Reply>>();
            core::Invocation inv;
            inv.command = command;
            inv.args = std::move(args);
            row.handler(inv, [answer](core::Reply r) { answer->set_value(std::move(r)); });
            auto future = answer->get_future();
            if (future.wait_for(kWait) != std::future_status::ready) {
                ADD_FAILURE() << command << " did not answer";
                std::abort();
            }
            return future.get();
        }
        return std::unexpected("no row " + command);
    }

    void set_provider(std::string provider) {
        store->change([&](settings::Settings& s) { s.chatProvider = std::move(provider); });
    }

    static asio::awaitable<ChatResult> scripted(Commands* self, CompatQuestion q) {
        self->compat_questions.push_back(q.query);
        co_return self->compat_answer;
    }

    World& world;
    std::shared_ptr<settings::SettingsStore> store;
    ChatResult compat_answer = std::unexpected(std::string("the local model failed"));
    std::vector<std::string> compat_questions;
    std::shared_ptr<const ChatDeps> deps;
    std::vector<core::CommandSpec> rows;
};

}  // namespace tovel::chat::testing
