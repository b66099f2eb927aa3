#include "messaging/whatsapp_suggest.h"

#include <asio/co_spawn.hpp>

#include "ai/local_ai.h"
#include "ai/text.h"
#include "core/dispatch.h"
#include "core/runtime.h"
#include "core/utf8.h"

namespace tovel::whatsapp {

using core::Json;

namespace {

constexpr std::string_view kSuggestPrompt =
    "Você sugere respostas de WhatsApp para o usuário, em português do Brasil. Você recebe as "
    "últimas mensagens de uma conversa, uma por linha; as do usuário começam com \"Eu:\". Escreva "
    "3 "
    "respostas curtas (no máximo 12 palavras cada) que o usuário poderia mandar agora para a "
    "última mensagem da outra pessoa: naturais, no tom da conversa e diferentes entre si (por "
    "exemplo, uma que aceita, uma neutra e uma que pergunta algo). Sem aspas, sem explicações, no "
    "máximo um emoji cada. Responda em JSON como {\"respostas\": [três textos]}.";

constexpr std::string_view kSummaryPrompt =
    "Você resume conversas de WhatsApp para o usuário, em português do Brasil. Você recebe as "
    "mensagens, uma por linha, com quem mandou cada uma (\"Eu\" é o usuário). Escreva de 3 a 6 "
    "frases curtas: os assuntos, o que foi combinado (com datas e horários, se houver) e o que "
    "pediram ao usuário e ainda espera resposta. Só o que está nas mensagens, sem inventar, sem "
    "opinião, sem markdown e sem listas. Responda em JSON como {\"resumo\": \"...\"}.";

std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t count = 0; at < s.size() && count < n; ++count)
        at += core::utf8_char_at(s, at).length;
    return std::string(s.substr(0, at));
}

bool model_installed() {
    return local_ai::llama_server_ready() && local_ai::default_model_present();
}

}  // namespace

std::string_view suggest_prompt() { return kSuggestPrompt; }
std::string_view summary_prompt() { return kSummaryPrompt; }

Json suggest_schema() {
    return Json{{"type", "object"},
                {"properties",
                 {{"respostas",
                   {{"type", "array"},
                    {"items", {{"type", "string"}}},
                    {"minItems", 3},
                    {"maxItems", 3}}}}},
                {"required", {"respostas"}}};
}

Json summary_schema() {
    return Json{{"type", "object"},
                {"properties", {{"resumo", {{"type", "string"}}}}},
                {"required", {"resumo"}}};
}

std::string keep_last_chars(std::string_view convo) {
    return std::string(local_ai::last_chars(convo, kConvoChars));
}

std::vector<std::string> first_replies(const Json& answer) {
    std::vector<std::string> out;
    if (!answer.is_object() || !answer.contains("respostas") || !answer["respostas"].is_array())
        return out;
    for (const Json& entry : answer["respostas"]) {
        if (!entry.is_string()) continue;
        std::string reply =
            first_chars(core::trim_white_space(entry.get_ref<const std::string&>()), kReplyChars);
        if (reply.empty()) continue;
        out.push_back(std::move(reply));
        if (out.size() == 3) break;
    }
    return out;
}

asio::awaitable<core::Reply> wa_suggest(std::shared_ptr<local_ai::LocalAi> ai, std::string convo) {
    if (!model_installed()) co_return std::unexpected(std::string("noAi"));
    auto answer = co_await local_ai::local_ai_json(
        *ai, keep_last_chars(convo), std::string(kSuggestPrompt), suggest_schema(), kSuggestTokens);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    const auto replies = first_replies(*answer);
    if (replies.empty()) co_return std::unexpected(std::string("noAnswer"));
    co_return Json(replies);
}

asio::awaitable<core::Reply> wa_summary(std::shared_ptr<local_ai::LocalAi> ai, std::string convo) {
    if (!model_installed()) co_return std::unexpected(std::string("noAi"));
    auto answer = co_await local_ai::local_ai_json(
        *ai, keep_last_chars(convo), std::string(kSummaryPrompt), summary_schema(), kSummaryTokens);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    const Json& a = *answer;
    if (a.is_object() && a.contains("resumo") && a["resumo"].is_string()) {
        const std::string_view text =
            core::trim_white_space(a["resumo"].get_ref<const std::string&>());
        if (!text.empty()) co_return Json(std::string(text));
    }
    co_return std::unexpected(std::string("noAnswer"));
}

std::vector<core::CommandSpec> suggest_command_rows(std::shared_ptr<local_ai::LocalAi> ai) {
    using Task = asio::awaitable<core::Reply> (*)(std::shared_ptr<local_ai::LocalAi>, std::string);
    auto row = [ai](const char* name, Task task) {
        return core::CommandSpec{
            name, core::Runs::task,
            [ai, task, name](const core::Invocation& inv, core::Responder respond) {
                auto convo = core::arg<std::string>(inv, "convo");
                if (!convo) return respond(std::unexpected(convo.error()));
                asio::co_spawn(ai->runtime().executor(), task(ai, std::move(*convo)),
                               [respond, name](std::exception_ptr e, core::Reply r) {
                                   if (e)
                                       return respond(std::unexpected("api: " + std::string(name) +
                                                                      " failed"));
                                   respond(std::move(r));
                               });
            }};
    };
    return {row("wa_suggest", wa_suggest), row("wa_summary", wa_summary)};
}

}  // namespace tovel::whatsapp
