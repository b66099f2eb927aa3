#pragma once
// Test helpers of the PC commands: a world of one loopback server standing in
// for every service, an in-memory credential store behind the program's own
// gate to it, the settings and the services the commands reach.
#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chat/openai_compat.h"
#include "chat/testing.h"
#include "core/secrets.h"
#include "pc/pc.h"
#include "platform/fake/credentials.h"
#include "settings/store.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"

namespace tovel::pc::testing {

using core::Json;
using test::HttpAnswer;

// The error text of a result; empty when it holds a value.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string() : result.error();
}

struct PcWorld {
    // Without its own folders when the test has some already (a model rig's).
    explicit PcWorld(bool own_folders = true) {
        if (own_folders) env.emplace();
        chat->read_secret = [this](std::string_view name) { return secrets.read_secret(name); };
        chat->endpoints = {server.base(), server.base() + "/v1beta/models"};
        chat->http = std::make_shared<core::http::Client>();
        compat->read_secret = chat->read_secret;
        compat->http = chat->http;
        compat->cloud_origin = server.base();
        services = std::make_shared<PcServices>(PcServices{settings, chat, compat, server.base()});
    }
    // The client's completions post into the tasks' executors: it stops first.
    ~PcWorld() { chat->http->stop(); }

    void key(std::string_view name, std::string_view value) {
        ASSERT_TRUE(secrets.write_secret(name, value)) << name;
    }
    template <class F>
    void set(F edit) {
        (void)settings->change(edit);
    }

    std::optional<test::TempEnv> env;
    test::LoopbackServer server;
    platform::fake::FakeCredentials store;
    secrets::Secrets secrets{store};
    std::shared_ptr<settings::SettingsStore> settings =
        std::make_shared<settings::SettingsStore>(settings::default_settings());
    std::shared_ptr<chat::Services> chat = std::make_shared<chat::Services>();
    std::shared_ptr<openai_compat::CompatServices> compat =
        std::make_shared<openai_compat::CompatServices>();
    std::shared_ptr<PcServices> services;
};

}  // namespace tovel::pc::testing
