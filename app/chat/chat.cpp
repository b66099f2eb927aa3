#include "chat/chat.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/dispatch.h"
#include "core/log.h"
#include "core/text.h"
#include "settings/store.h"

namespace tovel::chat {

using core::Json;

namespace {

// A stopped question's end is waited for this long at most.
constexpr std::chrono::seconds kStopWait{5};

// The chat_send tasks in flight, so that Stop ends them. Each runs on a strand
// of its own, where its cancellation is emitted.
class InFlight {
  public:
    struct Task {
        explicit Task(asio::io_context::executor_type io) : strand(asio::make_strand(io)) {}
        asio::strand<asio::io_context::executor_type> strand;
        asio::cancellation_signal signal;
    };

    std::shared_ptr<Task> add(asio::io_context::executor_type io) {
        auto task = std::make_shared<Task>(io);
        std::lock_guard lock(m_);
        tasks_.push_back(task);
        return task;
    }

    void done(const std::shared_ptr<Task>& task) {
        std::vector<std::function<void()>> ended;
        {
            std::lock_guard lock(m_);
            std::erase(tasks_, task);
            if (tasks_.empty()) ended.swap(waiters_);
        }
        for (auto& e : ended) e();
    }

    // Cancels every task in flight; `ended` runs once none is left.
    void stop_all(std::function<void()> ended) {
        std::vector<std::shared_ptr<Task>> running;
        {
            std::lock_guard lock(m_);
            running = tasks_;
            if (!running.empty()) waiters_.push_back(std::move(ended));
        }
        if (running.empty()) return ended();
        for (const auto& task : running)
            asio::post(task->strand,
                       [task] { task->signal.emit(asio::cancellation_type::terminal); });
    }

  private:
    std::mutex m_;
    std::vector<std::shared_ptr<Task>> tasks_;
    std::vector<std::function<void()>> waiters_;
};

bool was_cancelled(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
    }
    return false;
}

asio::awaitable<ChatResult> unavailable(CompatQuestion) {
    co_return std::unexpected(core::tr("This chat provider is not available yet."));
}

// Answers the page once the task ends; an escaped exception becomes an error
// answer, as the dispatcher does for handlers.
template <class T, class Make>
void spawn_answer(asio::io_context::executor_type io, std::string command, asio::awaitable<T> task,
                  std::shared_ptr<const ChatDeps> keep, core::Responder respond, Make make_reply) {
    asio::co_spawn(
        io, std::move(task),
        [command = std::move(command), keep = std::move(keep), respond = std::move(respond),
         make_reply = std::move(make_reply)](std::exception_ptr error, T result) {
            if (!error) {
                respond(make_reply(std::move(result)));
                return;
            }
            answer_task_failure(command, error, respond);
        });
}

asio::awaitable<ChatResult> ask_title(std::shared_ptr<const ChatDeps> deps, std::string request,
                                      settings::Settings settings) {
    // Throw-away conversations: the user's own are not touched.
    Histories fresh;
    co_return co_await ask_chat(*deps, std::move(request), std::nullopt, std::move(settings),
                                fresh);
}

core::Reply reply_of(ChatResult result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return to_json(*result);
}

std::expected<std::vector<PlainTurn>, std::string> read_turns(const core::Invocation& inv) {
    auto value = core::arg<Json>(inv, "turns");
    if (!value) return std::unexpected(value.error());
    auto bad = [&](std::string why) {
        return std::unexpected(core::invalid_arg_error(inv.command, "turns", why));
    };
    if (!value->is_array()) return bad("invalid type: expected a sequence");
    std::vector<PlainTurn> turns;
    for (const Json& t : *value) {
        if (!t.is_object()) return bad("invalid type: expected a turn object");
        PlainTurn turn;
        for (auto [name, into] :
             {std::pair{"role", &turn.role}, std::pair{"content", &turn.content}}) {
            auto it = t.find(name);
            if (it == t.end()) return bad(std::string("missing field `") + name + "`");
            if (!it->is_string())
                return bad(std::string("invalid type for `") + name + "`: expected a string");
            *into = it->get<std::string>();
        }
        turns.push_back(std::move(turn));
    }
    return turns;
}

}  // namespace

CompatChat unavailable_compat_chat() { return unavailable; }

bool is_openai_compatible_provider(std::string_view p) {
    return p == "tovel" || p == "openai" || p == "ollama" || p == "custom" || p == "lmstudio" ||
           p == "openrouter";
}

asio::awaitable<ChatResult> ask_chat(const ChatDeps& deps, std::string query,
                                     std::optional<ChatContext> context,
                                     settings::Settings settings, Histories histories) {
    const std::string provider = settings.chatProvider;
    const Services& services = *deps.services;
    if (is_openai_compatible_provider(provider)) {
        auto compat =
            deps.compat_chat(CompatQuestion{query, context, deps.host, *histories.other, settings});
        ChatResult answer = co_await std::move(compat);
        if (answer || provider != "tovel" || !services.read_secret("gemini-api-key"))
            co_return answer;
        core::write_log("chat: Tovel's AI failed, Gemini instead: " + answer.error());
        ChatResult standing_in =
            co_await gemini::ask_gemini(services, std::move(query), std::move(context),
                                        *histories.gemini, settings.geminiModel);
        if (standing_in) standing_in->via = "Gemini";
        co_return standing_in;
    }
    // The keys only choose the route; each path reads its key again.
    const bool anthropic = services.read_secret("anthropic-api-key").has_value();
    const bool google = services.read_secret("gemini-api-key").has_value();
    const bool to_gemini = provider == "gemini" ? (google || !anthropic) : (google && !anthropic);
    if (to_gemini) {
        co_return co_await gemini::ask_gemini(services, std::move(query), std::move(context),
                                              *histories.gemini, settings.geminiModel);
    }
    co_return co_await claude::ask_claude(services, std::move(query), std::move(context),
                                          *histories.claude, settings.model);
}

std::vector<core::CommandSpec> command_rows(std::shared_ptr<settings::SettingsStore> settings,
                                            Histories histories,
                                            std::shared_ptr<const ChatDeps> deps,
                                            asio::io_context::executor_type io) {
    std::vector<core::CommandSpec> rows;
    auto in_flight = std::make_shared<InFlight>();
    rows.push_back(
        {"chat_send", core::Runs::task,
         [settings, histories, deps, io, in_flight](const core::Invocation& inv,
                                                    core::Responder respond) {
             auto query = core::arg<std::string>(inv, "query");
             if (!query) return respond(std::unexpected(query.error()));
             auto context = read_chat_context(inv, "context");
             if (!context) return respond(std::unexpected(context.error()));
             auto task = in_flight->add(io);
             asio::co_spawn(
                 task->strand,
                 ask_chat(*deps, std::move(*query), std::move(*context), settings->snapshot(),
                          histories),
                 asio::bind_cancellation_slot(
                     task->signal.slot(), [deps, in_flight, task, respond = std::move(respond)](
                                              std::exception_ptr error, ChatResult result) {
                         // A stopped question may end by the cancellation's exception.
                         if (!error)
                             respond(reply_of(std::move(result)));
                         else if (was_cancelled(error))
                             respond(std::unexpected(std::string("api: stopped")));
                         else
                             answer_task_failure("chat_send", error, respond);
                         in_flight->done(task);
                     }));
         }});
    // Ends the questions in flight (their transfers end, so a local server
    // stops its generation) and answers once they have ended.
    rows.push_back({"chat_stop", core::Runs::main,
                    [io, in_flight](const core::Invocation&, core::Responder respond) {
                        auto once = std::make_shared<std::atomic<bool>>(false);
                        auto timer = std::make_shared<asio::steady_timer>(io, kStopWait);
                        auto answer = [once, respond = std::move(respond)] {
                            if (!once->exchange(true)) respond(Json(nullptr));
                        };
                        timer->async_wait([timer, answer](std::error_code) { answer(); });
                        in_flight->stop_all([timer, answer] {
                            answer();
                            asio::post(timer->get_executor(), [timer] { timer->cancel(); });
                        });
                    }});
    rows.push_back(
        {"chat_title", core::Runs::task,
         [settings, deps, io](const core::Invocation& inv, core::Responder respond) {
             auto question = core::arg<std::string>(inv, "question");
             if (!question) return respond(std::unexpected(question.error()));
             auto answer = core::arg<std::string>(inv, "answer");
             if (!answer) return respond(std::unexpected(answer.error()));
             spawn_answer(io, inv.command,
                          ask_title(deps, title_request(*question, *answer), settings->snapshot()),
                          deps, std::move(respond), [](ChatResult r) -> core::Reply {
                              if (!r) return std::unexpected(std::move(r.error()));
                              return Json(clean_title(r->text));
                          });
         }});
    rows.push_back({"chat_reset", core::Runs::main,
                    [histories](const core::Invocation&, core::Responder respond) {
                        reset_histories(histories);
                        respond(Json(nullptr));
                    }});
    rows.push_back({"chat_resume", core::Runs::main,
                    [histories](const core::Invocation& inv, core::Responder respond) {
                        auto turns = read_turns(inv);
                        if (!turns) return respond(std::unexpected(turns.error()));
                        resume_histories(histories, *turns);
                        respond(Json(nullptr));
                    }});
    rows.push_back(
        {"chats_load", core::Runs::main,
         [](const core::Invocation&, core::Responder respond) { respond(load_chats()); }});
    rows.push_back(
        {"chats_save", core::Runs::main, [](const core::Invocation& inv, core::Responder respond) {
             auto data = core::arg<Json>(inv, "data");
             if (!data) return respond(std::unexpected(data.error()));
             if (auto error = save_chats(*data)) return respond(std::unexpected(std::move(*error)));
             respond(Json(nullptr));
         }});
    rows.push_back({"chat_can_search", core::Runs::main,
                    [settings, deps](const core::Invocation&, core::Responder respond) {
                        const std::string provider = settings->read(
                            [](const settings::Settings& s) { return s.chatProvider; });
                        respond(Json(can_search(provider, deps->services->read_secret)));
                    }});
    return rows;
}

}  // namespace tovel::chat
