#include <utility>

#include "chat/chat.h"
#include "core/log.h"
#include "core/store.h"

namespace tovel::chat {

using core::Json;

namespace {

std::filesystem::path chats_path() { return core::data_dir() / "chats.json"; }

Json plain_message(const PlainTurn& turn) {
    Json m = Json::object();
    m["role"] = turn.role;
    m["content"] = turn.content;
    return m;
}

Json gemini_message(const PlainTurn& turn) {
    Json part = Json::object();
    part["text"] = turn.content;
    Json m = Json::object();
    m["role"] = turn.role == "user" ? "user" : "model";
    m["parts"] = Json::array({std::move(part)});
    return m;
}

void restart_other(Chat& chat, std::vector<Json> plain) {
    std::lock_guard lock(chat.mutex);
    chat.messages.clear();
    chat.plain = std::move(plain);
    chat.provider.reset();
    // An answer still in flight is then not recorded.
    ++chat.generation;
}

}  // namespace

std::vector<PlainTurn> normalise_turns(const std::vector<PlainTurn>& turns) {
    std::vector<PlainTurn> kept;
    for (const PlainTurn& turn : turns) {
        if (trim_space(turn.content).empty() || (turn.role != "user" && turn.role != "assistant"))
            continue;
        const bool expect_user = kept.size() % 2 == 0;
        if ((turn.role == "user") == expect_user) {
            kept.push_back(turn);
        } else if (turn.role == "user") {
            kept.back() = turn;  // a question left unanswered gives way to the later one
        }
    }
    if (kept.size() % 2 == 1) kept.pop_back();
    return kept;
}

void reset_histories(const Histories& h) {
    history_clear(*h.claude);
    history_clear(*h.gemini);
    restart_other(*h.other, {});
}

void resume_histories(const Histories& h, const std::vector<PlainTurn>& turns) {
    const std::vector<PlainTurn> kept = normalise_turns(turns);
    std::vector<Json> plain;
    for (const PlainTurn& t : kept) plain.push_back(plain_message(t));
    history_replace(*h.claude, plain);
    history_clear(*h.gemini);
    for (const PlainTurn& t : kept) history_push(*h.gemini, gemini_message(t));
    restart_other(*h.other, std::move(plain));
}

Json load_chats() { return core::read_json_file(chats_path()).value_or(Json::object()); }

std::optional<std::string> save_chats(const Json& data) {
    return core::write_json_file(chats_path(),
                                 data.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace tovel::chat
