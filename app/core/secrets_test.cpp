// The credential gate and its commands, each case against the in-memory store
// and against a real gnome-keyring-daemon on a D-Bus session of the test's own.
#include "core/secrets.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/fake/credentials.h"
#include "support/commands.h"
#include "support/keyring_session.h"

namespace tovel::secrets {
namespace {

using core::Json;

[[maybe_unused]] const bool kSession = test::add_keyring_environment();

enum class Store { memory, keyring };

std::string shown(const core::Reply& r) { return r ? r->dump() : "error:" + r.error(); }

class SecretCommands : public ::testing::TestWithParam<Store> {
  protected:
    void SetUp() override {
        if (GetParam() == Store::keyring) {
            if (!test::keyring_session()) GTEST_SKIP() << "runs on a session bus of its own";
            real_ = platform::secret_service_credentials();
            store_ = real_.get();
        } else {
            store_ = &memory_;
        }
        secrets_ = std::make_unique<Secrets>(*store_);
        rows_ = command_rows(*secrets_, [this] { ++resets_; });
    }
    void TearDown() override {
        // The keyring outlives a test: leave nothing behind.
        if (secrets_)
            for (const auto& name : used_)
                if (auto entry = secret_entry(name)) (void)store_->remove(*entry);
    }

    core::Reply run(const std::string& command, Json args) {
        if (args.contains("key") && args["key"].is_string())
            used_.insert(args["key"].get<std::string>());
        return test::invoke(rows_, command, std::move(args));
    }
    std::string set(const std::string& key, const std::string& value) {
        return shown(run("secret_set", {{"key", key}, {"value", value}}));
    }
    std::string clear(const std::string& key) { return shown(run("secret_clear", {{"key", key}})); }
    std::string present(const std::string& key) {
        return shown(run("secret_present", {{"key", key}}));
    }
    // Puts a value in the store behind the commands' back.
    void store(std::string_view name, const std::string& value) {
        used_.insert(std::string(name));
        ASSERT_TRUE(store_->write(*secret_entry(name), value));
    }
    std::optional<std::string> stored(std::string_view name) {
        auto read = store_->read(*secret_entry(name));
        return read ? *read : std::optional<std::string>("(read failed)");
    }

    platform::fake::FakeCredentials memory_;
    std::unique_ptr<platform::Credentials> real_;
    platform::Credentials* store_ = nullptr;
    std::unique_ptr<Secrets> secrets_;
    std::vector<core::CommandSpec> rows_;
    int resets_ = 0;
    std::set<std::string> used_;
};

TEST_P(SecretCommands, OwnFlowEntriesAreRefusedAndLeftAlone) {
    struct Case {
        std::string key, set_answer, clear_answer;
    };
    std::vector<Case> cases{
        {"tovel-lock", "use lock_set", "use lock_clear"},
        {"calendar-url", "use calendar_connect", "use calendar_disconnect"},
        {"calendar-key", "use calendar_connect", "use calendar_disconnect"},
        {"pluggy-client-id", "use finance_connect", "use finance_disconnect"},
        {"pluggy-client-secret", "use finance_connect", "use finance_disconnect"},
        {"pluggy-items", "use finance_connect", "use finance_disconnect"},
        {"spotify-refresh-token", "use spotify_connect", "use spotify_disconnect"},
    };
    // Rows 15 to 34: every mail account's entries.
    for (size_t row = 14; row < 34; ++row)
        cases.push_back(
            {std::string(kSecretNames[row]), "use mail_connect", "use mail_disconnect"});
    for (const auto& c : cases) {
        store(c.key, "kept-" + c.key);
        EXPECT_EQ(set(c.key, "new"), "error:" + c.set_answer) << c.key;
        EXPECT_EQ(set(c.key, ""), "error:" + c.set_answer) << c.key;
        EXPECT_EQ(clear(c.key), "error:" + c.clear_answer) << c.key;
        EXPECT_EQ(present(c.key), "true") << c.key;
        EXPECT_EQ(stored(c.key), "kept-" + c.key) << c.key;
    }

    // The custom server's key is set by its own command but cleared here.
    store("openai-compatible-key", "sk-local");
    EXPECT_EQ(set("openai-compatible-key", "other"), "error:use local_set_key");
    EXPECT_EQ(stored("openai-compatible-key"), "sk-local");
    EXPECT_EQ(clear("openai-compatible-key"), "null");
    EXPECT_EQ(present("openai-compatible-key"), "false");
    EXPECT_EQ(resets_, 0);
}

TEST_P(SecretCommands, NamesOutsideTheListAreUnknown) {
    for (std::string name :
         {"github", "GITHUB-TOKEN", " github-token", "github-token ", "", "tovel-lock\n"}) {
        EXPECT_EQ(present(name), "false") << name;
        EXPECT_EQ(set(name, "value"), "error:unknown key " + name) << name;
        EXPECT_EQ(clear(name), "error:unknown key " + name) << name;
        EXPECT_EQ(secrets_->read_secret(name), std::nullopt);
    }
    EXPECT_EQ(secrets_->write_secret("nope", "v"),
              std::unexpected(std::string("unknown key nope")));
    EXPECT_EQ(secrets_->delete_secret("nope"), std::unexpected(std::string("unknown key nope")));
}

TEST_P(SecretCommands, ValuesAreStoredAsGivenAndOnlyTheEmptyOneIsAbsent) {
    EXPECT_EQ(clear("stripe-api-key"), "null") << "nothing stored is no error";
    EXPECT_EQ(set("stripe-api-key", ""), "null")
        << "an empty value deletes, also with nothing stored";
    EXPECT_EQ(present("stripe-api-key"), "false");

    EXPECT_EQ(set("stripe-api-key", "  \t "), "null");
    EXPECT_EQ(present("stripe-api-key"), "true") << "white space is a text";
    EXPECT_EQ(secrets_->read_secret("stripe-api-key"), "  \t ");
    EXPECT_EQ(set("stripe-api-key", " sk_live_x \n"), "null");
    EXPECT_EQ(stored("stripe-api-key"), " sk_live_x \n") << "not trimmed";

    EXPECT_EQ(set("stripe-api-key", ""), "null");
    EXPECT_EQ(present("stripe-api-key"), "false");
    EXPECT_EQ(stored("stripe-api-key"), std::nullopt) << "the entry is gone, not emptied";

    store("notion-api-key", "");  // written empty by something else
    EXPECT_EQ(present("notion-api-key"), "false");

    const std::string astral = "\xF0\x9F\x94\x91";  // 🔑, two UTF-16 units
    std::string fits, over;
    for (int i = 0; i < 640; ++i) fits += astral;
    over = fits + "x";
    EXPECT_EQ(set("notion-api-key", fits), "null");
    EXPECT_EQ(
        set("notion-api-key", over),
        "error:Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
    EXPECT_EQ(stored("notion-api-key"), fits);
}

TEST_P(SecretCommands, TheGithubStateIsResetExactlyWhenTheTokenChanged) {
    struct Step {
        std::string command, value;
        int resets;  // after this step
    } steps[] = {
        {"clear", "", 0},         // nothing stored
        {"set", "", 0},           // empty over nothing
        {"set", "ghp_one", 1},    // nothing -> text
        {"set", "ghp_one", 1},    // the same again
        {"set", "ghp_two", 2},    // another text
        {"set", "", 3},           // text -> nothing
        {"set", "ghp_three", 4},  //
        {"clear", "", 5},         // a stored token cleared
        {"clear", "", 5},         // nothing left to clear
    };
    for (const auto& s : steps) {
        EXPECT_EQ(s.command == "set" ? set("github-token", s.value) : clear("github-token"),
                  "null");
        EXPECT_EQ(resets_, s.resets) << s.command << " '" << s.value << "'";
    }
    // Other entries never reset it.
    EXPECT_EQ(set("vercel-token", "v1"), "null");
    EXPECT_EQ(clear("vercel-token"), "null");
    EXPECT_EQ(resets_, 5);
}

TEST_P(SecretCommands, ArgumentsAreReadBeforeAnything) {
    EXPECT_EQ(shown(run("secret_set", {{"key", "github-token"}})),
              "error:" + core::missing_arg_error("secret_set", "value"));
    EXPECT_FALSE(run("secret_present", Json::object()));
    EXPECT_FALSE(run("secret_clear", {{"key", 7}}));
    EXPECT_EQ(present("github-token"), "false");
    EXPECT_EQ(resets_, 0);
}

TEST_P(SecretCommands, AStoreWithoutItsServiceFailsWithoutTheSecret) {
    store("github-token", "ghp_before");
    const std::string no_access =
        "error:Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";
    if (GetParam() == Store::keyring)
        test::keyring_session()->stop_keyring();
    else
        memory_.fail_with(platform::ERROR_NO_SUCH_LOGON_SESSION);
    EXPECT_EQ(present("github-token"), "false");
    EXPECT_EQ(secrets_->read_secret("github-token"), std::nullopt);
    EXPECT_EQ(set("github-token", "ghp_secret_after"), no_access);
    EXPECT_EQ(clear("github-token"), no_access);
    EXPECT_EQ(set("github-token", ""), "null")
        << "an empty value succeeds whatever the deletion says";
    EXPECT_EQ(resets_, 0);
    if (GetParam() == Store::keyring)
        test::keyring_session()->start_keyring();
    else
        memory_.fail_with(std::nullopt);
    EXPECT_EQ(stored("github-token"), "ghp_before");
}

INSTANTIATE_TEST_SUITE_P(Stores, SecretCommands, ::testing::Values(Store::memory, Store::keyring),
                         [](const auto& info) {
                             return info.param == Store::memory ? "Memory" : "Keyring";
                         });

TEST(SecretStore, WindowsFailuresBecomeTheirTexts) {
    platform::fake::FakeCredentials store;
    Secrets secrets(store);
    int resets = 0;
    auto rows = command_rows(secrets, [&] { ++resets; });
    store.put("github-token.br.haldenvoss.tovel", "ghp_secret_value");
    struct Case {
        std::uint32_t code;
        std::string write_error;  // empty: success
        std::string delete_error;
    } cases[] = {
        {87, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER",
         "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
        {1004, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS",
         "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
        {1168, "Platform secure storage failure: Windows ERROR_NOT_FOUND", ""},
        {1312, "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION",
         "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
        {2202, "Platform secure storage failure: Windows ERROR_BAD_USERNAME",
         "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
        {5, "Platform secure storage failure: Windows error code 5",
         "Platform secure storage failure: Windows error code 5"},
    };
    for (const auto& c : cases) {
        store.fail_with(c.code);
        EXPECT_EQ(secrets.read_secret("github-token"), std::nullopt) << c.code;
        EXPECT_EQ(shown(test::invoke(rows, "secret_present", {{"key", "github-token"}})), "false")
            << c.code;
        EXPECT_EQ(shown(test::invoke(rows, "secret_set",
                                     {{"key", "github-token"}, {"value", "ghp_new_secret"}})),
                  "error:" + c.write_error)
            << c.code;
        EXPECT_EQ(shown(test::invoke(rows, "secret_clear", {{"key", "github-token"}})),
                  c.delete_error.empty() ? "null" : "error:" + c.delete_error)
            << c.code;
    }
    store.fail_with(std::nullopt);
    EXPECT_EQ(store.stored("github-token.br.haldenvoss.tovel"), "ghp_secret_value");
    EXPECT_EQ(resets, 0) << "a failed write or a deletion of nothing changes no token";
}

TEST(SecretStore, EveryListedNameHasItsEntry) {
    std::set<std::string_view> seen(kSecretNames.begin(), kSecretNames.end());
    EXPECT_EQ(seen.size(), 41u);
    auto entry = secret_entry("github-token");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->service, "br.haldenvoss.tovel");
    EXPECT_EQ(entry->user, "github-token");
    EXPECT_EQ(entry->target(), "github-token.br.haldenvoss.tovel");
}

}  // namespace
}  // namespace tovel::secrets
