// Reading aloud with the system's voices: which voice says a text, and the
// order of texts and stops, on a speaker that says nothing until stopped.
#include "voice/read_aloud.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <condition_variable>
#include <future>

#include "support/commands.h"
#include "support/temp_env.h"

namespace tovel::voice {
namespace {

using namespace std::chrono_literals;
using core::Json;
using platform::Said;
using platform::SystemVoice;

const SystemVoice kEnglish{"en-us", "English (America)", "en-US"};
const SystemVoice kPortugal{"pt", "Portuguese (Portugal)", "pt"};
const SystemVoice kBrazil{"pt-br", "Portuguese (Brazil)", "pt-BR"};
const SystemVoice kNotPortuguese{"ptx", "Not Portuguese", "ptx"};

TEST(SystemVoices, APortugueseVoiceSaysTheTextBrazilianFirst) {
    const std::vector<SystemVoice> all = {kEnglish, kPortugal, kBrazil, kNotPortuguese};
    const std::vector<SystemVoice> underscored = {kEnglish, {"b", "Brasil", "PT_br"}, kPortugal};
    struct Case {
        std::vector<SystemVoice> voices;
        const char* wanted;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {all, "", "pt-br"},
        {all, "Portuguese (Brazil)", "pt-br"},
        // Where there is a Brazilian voice, only the Brazilian ones count.
        {all, "Portuguese (Portugal)", "pt-br"},
        {all, "English (America)", "pt-br"},  // never another language's voice
        {underscored, "", "b"},
        {{kEnglish, kPortugal}, "", "pt"},
        {{kEnglish, kPortugal}, "pt", "pt"},
        {{kEnglish, {"pt-pt", "Portuguese (Portugal)", "pt-PT"}, kPortugal}, "pt", "pt"},
        {{kEnglish, kNotPortuguese}, "", std::nullopt},
        {{}, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        const auto got = pick_voice(c.voices, c.wanted);
        EXPECT_EQ(got ? std::optional(got->id) : std::nullopt, c.id);
    }
    EXPECT_EQ(portuguese_voices(all), std::vector<SystemVoice>{kBrazil});
}

// Says each text until it is stopped.
class HeldSpeaker : public platform::Speaker {
  public:
    explicit HeldSpeaker(std::vector<SystemVoice> voices) : voices_(std::move(voices)) {}
    std::vector<SystemVoice> voices() override { return voices_; }
    std::expected<Said, std::string> say(std::string_view text, const SystemVoice& voice, double,
                                         std::chrono::milliseconds bound,
                                         std::stop_token stop) override {
        std::unique_lock lock(m_);
        started_.push_back(std::string(text) + " / " + voice.id);
        changed_.notify_all();
        std::condition_variable_any wake;
        wake.wait_for(lock, stop, bound, [] { return false; });
        if (!stop.stop_requested()) return std::unexpected(std::string("never stopped"));
        return Said::stopped;
    }
    // Waits up to 10 s until `n` texts have started.
    bool wait_started(std::size_t n) {
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, 10s, [&] { return started_.size() >= n; });
    }
    std::vector<std::string> started() {
        std::lock_guard lock(m_);
        return started_;
    }

  private:
    std::vector<SystemVoice> voices_;
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<std::string> started_;
};

// A command's answer that may come later, from the pool.
struct Pending {
    std::shared_ptr<std::promise<core::Reply>> promise =
        std::make_shared<std::promise<core::Reply>>();
    std::future<core::Reply> future = promise->get_future();
    core::Reply get() {
        if (future.wait_for(10s) != std::future_status::ready)
            return std::unexpected(std::string("no answer in time"));
        return future.get();
    }
};

Pending send(const std::vector<core::CommandSpec>& rows, const std::string& command, Json args) {
    Pending p;
    for (const auto& row : rows)
        if (row.name == command)
            row.handler(test::call(command, std::move(args)),
                        [promise = p.promise](core::Reply r) { promise->set_value(std::move(r)); });
    return p;
}

struct Rig {
    explicit Rig(std::vector<SystemVoice> voices = {kEnglish, kPortugal, kBrazil}, int threads = 2)
        : pool(threads),
          speaker(std::make_shared<HeldSpeaker>(std::move(voices))),
          read_aloud(std::make_shared<ReadAloud>(speaker, pool)),
          rows(speech_command_rows(read_aloud)) {}
    ~Rig() {
        read_aloud->stop();
        pool.join();
    }
    test::TempEnv env;
    asio::thread_pool pool;
    std::shared_ptr<HeldSpeaker> speaker;
    std::shared_ptr<ReadAloud> read_aloud;
    std::vector<core::CommandSpec> rows;
};

TEST(ReadAloud, ListsThePortugueseVoicesAndSaysWhichOneSpoke) {
    Rig rig;
    const Json brazil = {{"id", "pt-br"}, {"name", "Portuguese (Brazil)"}, {"lang", "pt-BR"}};
    EXPECT_EQ(send(rig.rows, "speech_voices", Json::object()).get(),
              core::Reply(Json::array({brazil})));

    auto said = send(rig.rows, "speech_say", {{"text", "Olá"}, {"voice", nullptr}});
    ASSERT_TRUE(rig.speaker->wait_started(1));
    EXPECT_EQ(test::log_lines().back(), "voice: reading aloud with pt-br");
    (void)test::invoke(rig.rows, "speech_stop");
    EXPECT_EQ(said.get(), core::Reply(Json{{"voice", "pt-br"}, {"stopped", true}}));

    // Arguments the page got wrong are refused before anything is said.
    EXPECT_FALSE(send(rig.rows, "speech_say", {{"voice", nullptr}}).get());
    EXPECT_FALSE(send(rig.rows, "speech_say", {{"text", 3}}).get());
    EXPECT_EQ(rig.speaker->started(), std::vector<std::string>{"Olá / pt-br"});
}

TEST(ReadAloud, WithoutAPortugueseVoiceNothingIsSaid) {
    Rig english({kEnglish});
    EXPECT_EQ(send(english.rows, "speech_voices", Json::object()).get(),
              core::Reply(Json::array()));
    EXPECT_EQ(send(english.rows, "speech_say", {{"text", "Oi"}}).get(),
              core::Reply(std::unexpected(std::string("noVoice"))));
    EXPECT_TRUE(english.speaker->started().empty());

    test::TempEnv env;
    asio::thread_pool pool{1};
    const auto rows = speech_command_rows(std::make_shared<ReadAloud>(nullptr, pool));
    EXPECT_EQ(send(rows, "speech_say", {{"text", "Oi"}}).get(),
              core::Reply(std::unexpected(std::string("noVoice"))));
    pool.join();
}

TEST(ReadAloud, ANewTextOrAStopEndsEveryTextBeforeItSaidOrWaiting) {
    Rig rig;
    auto first = send(rig.rows, "speech_say", {{"text", "um"}});
    ASSERT_TRUE(rig.speaker->wait_started(1));
    // The second ends the first, which is being said.
    auto second = send(rig.rows, "speech_say", {{"text", "dois"}});
    EXPECT_EQ(first.get(), core::Reply(Json{{"voice", "pt-br"}, {"stopped", true}}));
    ASSERT_TRUE(rig.speaker->wait_started(2));
    (void)test::invoke(rig.rows, "speech_stop");
    EXPECT_EQ(second.get(), core::Reply(Json{{"voice", "pt-br"}, {"stopped", true}}));

    // On a busy pool, a text and then a stop sent before its turn came: it is
    // never said, and a text after the stop is.
    Rig busy({kBrazil}, 1);
    std::promise<void> gate;
    asio::post(busy.pool, [waited = gate.get_future().share()] { waited.wait(); });
    auto third = send(busy.rows, "speech_say", {{"text", "três"}});
    (void)test::invoke(busy.rows, "speech_stop");
    gate.set_value();
    EXPECT_EQ(third.get(), core::Reply(Json{{"voice", nullptr}, {"stopped", true}}));
    auto fourth =
        send(busy.rows, "speech_say", {{"text", "quatro"}, {"voice", "Portuguese (Brazil)"}});
    ASSERT_TRUE(busy.speaker->wait_started(1));
    EXPECT_EQ(busy.speaker->started(), std::vector<std::string>{"quatro / pt-br"});
    EXPECT_EQ(rig.speaker->started(), (std::vector<std::string>{"um / pt-br", "dois / pt-br"}));
}

}  // namespace
}  // namespace tovel::voice
