// mail_inbox as the island calls it at load: the row's handler run on the
// calling thread over 8 cached accounts (4 Gmail, 4 Outlook) of 100 listed
// messages each, answered as one JSON array; beside it the serialising of
// that answer into the text the page receives.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "core/dispatch.h"
#include "core/host.h"
#include "mail/inbox.h"

namespace {

using namespace tovel;

// The snapshots are stored before the timing; their events go nowhere.
class QuietHost : public core::Host {
  public:
    bool run_on_main(std::function<void()> task) override {
        task();
        return true;
    }
    std::expected<void, std::string> emit_to(std::string_view, std::string_view,
                                             const core::Json&) override {
        return {};
    }
    std::expected<void, std::string> emit(std::string_view, const core::Json&) override {
        return {};
    }
};

void fill_caches() {
    static bool filled = false;
    if (filled) return;
    filled = true;
    QuietHost host;
    const char* ids[] = {"gmail",   "gmail-2",   "gmail-3",   "gmail-4",
                         "outlook", "outlook-2", "outlook-3", "outlook-4"};
    for (const char* id : ids) {
        mail::InboxSnapshot s = mail::new_inbox_snapshot(id, "ok");
        for (std::uint32_t uid = 1; uid <= 100; ++uid)
            s.items.push_back(
                {id, uid, "Remetente " + std::to_string(uid),
                 "remetente" + std::to_string(uid) + "@example.com",
                 "Assunto da mensagem número " + std::to_string(uid) + " com acentuação",
                 1'766'000'000'000 + uid * 60'000, uid % 3 == 0, "Ana"});
        s.total = 33;
        if (std::string_view(id).starts_with("gmail"))
            mail::store_gmail_snapshot(host, s);
        else
            mail::store_outlook_snapshot(host, s);
    }
}

void BM_MailInboxHandler(benchmark::State& state) {
    fill_caches();
    const auto rows = mail::inbox_command_rows(nullptr);
    core::Invocation inv;
    inv.command = "mail_inbox";
    inv.args = {{"refresh", false}};
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::optional<core::Reply> reply;
        rows[0].handler(inv, [&](core::Reply r) { reply = std::move(r); });
        benchmark::DoNotOptimize(reply);
        if (!reply || !*reply)
            state.SkipWithError("no answer");
        else if (bytes == 0)
            bytes = (*reply)->dump().size();
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MailInboxHandler)->Unit(benchmark::kMicrosecond);

void BM_MailInboxAnswerText(benchmark::State& state) {
    fill_caches();
    const core::Json answer = mail::inbox_answer();
    for (auto _ : state) benchmark::DoNotOptimize(answer.dump());
}
BENCHMARK(BM_MailInboxAnswerText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
