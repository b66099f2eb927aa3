#pragma once
// Reading aloud with the system's own voices, for pages whose web view has no
// Portuguese voice: the Portuguese voices the system has, a text said with one
// of them, and a stop. A new text, or a stop, ends every text asked for before
// it, whether it is being said or still waits its turn.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "platform/speaker.h"

namespace asio {
class thread_pool;
}

namespace tovel::voice {

// The Portuguese voices: those tagged "pt-BR" (hyphen or underscore, any case),
// else every "pt" one, as the pages choose among the web view's.
std::vector<platform::SystemVoice> portuguese_voices(const std::vector<platform::SystemVoice>& all);

// The Portuguese voice of that name (or id), else the first; none without one.
std::optional<platform::SystemVoice> pick_voice(const std::vector<platform::SystemVoice>& all,
                                                std::string_view wanted);

class ReadAloud : public std::enable_shared_from_this<ReadAloud> {
  public:
    // Without a speaker the system has no voice. The pool outlives every say.
    ReadAloud(std::shared_ptr<platform::Speaker> speaker, asio::thread_pool& pool);

    // Each answers once, later, from the pool.
    void voices(core::Responder answer);
    void say(std::string text, std::string wanted, core::Responder answer);
    // Ends what is said and what waits to be said (also on the way out).
    void stop();

  private:
    void run_say(std::uint64_t ticket, const std::string& text, const std::string& wanted,
                 const core::Responder& answer);

    std::shared_ptr<platform::Speaker> speaker_;
    asio::thread_pool& pool_;
    std::mutex serial_;  // one text said at a time
    std::mutex m_;
    std::uint64_t issued_ = 0;       // the last say's ticket
    std::uint64_t ended_below_ = 0;  // tickets below it are not to be said
    std::stop_source current_;       // the text being said
};

// speech_voices (the Portuguese voices), speech_say (answers once the text is
// said or stopped, with the voice it used; "noVoice" without a Portuguese one)
// and speech_stop, all taken in the order the pages send them.
std::vector<core::CommandSpec> speech_command_rows(std::shared_ptr<ReadAloud> read_aloud);

}  // namespace tovel::voice
