#include "voice/read_aloud.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <cctype>
#include <chrono>
#include <utility>

#include "core/dispatch.h"
#include "core/log.h"

namespace tovel::voice {

namespace {

using core::Json;
using platform::SystemVoice;

constexpr double kRate = 1.05;  // the pages' reading rate
// Words per minute at that rate, and letters per word, for how long a text
// may take to be said: twice its time, and half a minute more.
constexpr double kWordsPerMinute = 175 * kRate;
constexpr double kLettersPerWord = 5;

std::chrono::milliseconds say_bound(std::string_view text) {
    const double minutes = static_cast<double>(text.size()) / kLettersPerWord / kWordsPerMinute;
    return std::chrono::milliseconds(30'000 + static_cast<long long>(2 * minutes * 60'000));
}

bool brazilian(std::string_view lang) {
    if (lang.size() != 5 || (lang[2] != '-' && lang[2] != '_')) return false;
    auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    return lower(lang[0]) == 'p' && lower(lang[1]) == 't' && lower(lang[3]) == 'b' &&
           lower(lang[4]) == 'r';
}

// "pt" not followed by another letter: "pt", "pt-PT", but not "ptx".
bool portuguese(std::string_view lang) {
    if (lang.size() < 2) return false;
    if (std::tolower(static_cast<unsigned char>(lang[0])) != 'p' ||
        std::tolower(static_cast<unsigned char>(lang[1])) != 't')
        return false;
    return lang.size() == 2 || !std::isalpha(static_cast<unsigned char>(lang[2]));
}

Json said_json(const std::optional<SystemVoice>& voice, bool stopped) {
    Json out = Json::object();
    out["voice"] = voice ? Json(voice->id) : Json(nullptr);
    out["stopped"] = stopped;
    return out;
}

}  // namespace

std::vector<SystemVoice> portuguese_voices(const std::vector<SystemVoice>& all) {
    std::vector<SystemVoice> out;
    for (const auto& v : all)
        if (brazilian(v.lang)) out.push_back(v);
    if (!out.empty()) return out;
    for (const auto& v : all)
        if (portuguese(v.lang)) out.push_back(v);
    return out;
}

std::optional<SystemVoice> pick_voice(const std::vector<SystemVoice>& all,
                                      std::string_view wanted) {
    const auto pool = portuguese_voices(all);
    if (!wanted.empty())
        for (const auto& v : pool)
            if (v.name == wanted || v.id == wanted) return v;
    if (pool.empty()) return std::nullopt;
    return pool.front();
}

ReadAloud::ReadAloud(std::shared_ptr<platform::Speaker> speaker, asio::thread_pool& pool)
    : speaker_(std::move(speaker)), pool_(pool) {}

void ReadAloud::voices(core::Responder answer) {
    asio::post(pool_, [self = shared_from_this(), answer = std::move(answer)] {
        Json out = Json::array();
        if (self->speaker_)
            for (const auto& v : portuguese_voices(self->speaker_->voices()))
                out.push_back(Json{{"id", v.id}, {"name", v.name}, {"lang", v.lang}});
        answer(std::move(out));
    });
}

void ReadAloud::say(std::string text, std::string wanted, core::Responder answer) {
    std::uint64_t ticket = 0;
    {
        // A new text ends the ones before it.
        std::lock_guard lock(m_);
        ticket = ++issued_;
        ended_below_ = ticket;
        current_.request_stop();
    }
    asio::post(pool_, [self = shared_from_this(), ticket, text = std::move(text),
                       wanted = std::move(wanted), answer = std::move(answer)] {
        self->run_say(ticket, text, wanted, answer);
    });
}

void ReadAloud::run_say(std::uint64_t ticket, const std::string& text, const std::string& wanted,
                        const core::Responder& answer) {
    std::lock_guard turn(serial_);
    std::stop_token stop;
    {
        std::lock_guard lock(m_);
        if (ticket < ended_below_) return answer(said_json(std::nullopt, true));
        current_ = std::stop_source();
        stop = current_.get_token();
    }
    const auto voice = speaker_ ? pick_voice(speaker_->voices(), wanted) : std::nullopt;
    if (!voice) return answer(std::unexpected(std::string("noVoice")));
    core::write_log("voice: reading aloud with " + voice->id);
    auto said = speaker_->say(text, *voice, kRate, say_bound(text), stop);
    if (!said) {
        core::write_log("voice: reading aloud failed: " + said.error());
        return answer(std::unexpected(std::move(said.error())));
    }
    answer(said_json(voice, *said == platform::Said::stopped));
}

void ReadAloud::stop() {
    std::lock_guard lock(m_);
    ended_below_ = issued_ + 1;
    current_.request_stop();
}

std::vector<core::CommandSpec> speech_command_rows(std::shared_ptr<ReadAloud> read_aloud) {
    using core::Invocation;
    using core::Responder;
    using core::Runs;
    // On the main thread, so that a stop or a new text sent after a text
    // always comes after it.
    std::vector<core::CommandSpec> rows;
    rows.push_back({"speech_voices", Runs::main, [read_aloud](const Invocation&, Responder answer) {
                        read_aloud->voices(std::move(answer));
                    }});
    rows.push_back(
        {"speech_say", Runs::main, [read_aloud](const Invocation& inv, Responder answer) {
             auto text = core::arg<std::string>(inv, "text");
             if (!text) return answer(std::unexpected(text.error()));
             auto wanted = core::arg<std::optional<std::string>>(inv, "voice");
             if (!wanted) return answer(std::unexpected(wanted.error()));
             read_aloud->say(std::move(*text), wanted->value_or(""), std::move(answer));
         }});
    rows.push_back({"speech_stop", Runs::main, [read_aloud](const Invocation&, Responder answer) {
                        read_aloud->stop();
                        answer(Json(nullptr));
                    }});
    return rows;
}

}  // namespace tovel::voice
