// Outlook over Graph against a loopback stand-in: listing a folder's 100
// newest messages (one request, the answer read into the message table and a
// snapshot) and marking 45 messages read (three $batch requests of 20, 20 and
// 5); beside each, the bare requests of the same sizes through the same HTTP
// client, so what the mail code adds to the transport shows.
//
// Release builds send Graph to its real host only; this benchmark's own copy
// of the Outlook code is compiled with the test builds' doors (see
// CMakeLists.txt), so TOVEL_TEST_OUTLOOK_GRAPH points it at the stand-in.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "async_support.h"
#include "core/http.h"
#include "core/json.h"
#include "core/secrets.h"
#include "fixed_server.h"
#include "mail/gmail_connect.h"
#include "mail/outlook.h"
#include "mail/outlook_inbox.h"
#include "platform/fake/credentials.h"
#include "settings/store.h"

namespace {

using namespace tovel;

std::string folder_listing() {
    core::Json value = core::Json::array();
    for (int n = 0; n < 100; ++n) {
        const std::string id = "AAMkAGI2TG93AAA" + std::to_string(1000 + n);
        value.push_back(
            {{"id", id},
             {"subject", "Relatório semanal número " + std::to_string(n) + " com acentuação"},
             {"from", {{"emailAddress", {{"name", "Ana Lima"}, {"address", "ana@contoso.com"}}}}},
             {"toRecipients",
              {{{"emailAddress", {{"name", "Caio"}, {"address", "caio@contoso.com"}}}},
               {{"emailAddress", {{"name", "Bia"}, {"address", "bia@contoso.com"}}}}}},
             {"receivedDateTime", "2026-12-2" + std::to_string(n % 8) +
                                      "T10:" + std::to_string(10 + n % 50) + ":00.1234567Z"},
             {"isRead", n % 3 != 0},
             {"hasAttachments", n % 7 == 0},
             {"webLink", "https://outlook.office.com/owa/?ItemID=" + id}});
    }
    return core::Json{{"value", value}}.dump();
}

// The $batch answer for the request's inner requests, each a 200.
std::string batch_answer(const std::string& request) {
    const auto body = core::parse_json(request.substr(request.find("\r\n\r\n") + 4));
    core::Json responses = core::Json::array();
    if (body)
        for (const auto& r : (*body)["requests"])
            responses.push_back({{"id", r["id"]}, {"status", 200}, {"body", core::Json::object()}});
    return core::Json{{"responses", responses}}.dump();
}

struct Stand {
    Stand()
        : listing(folder_listing()), server([this](const std::string& request) {
              if (request.starts_with("POST /v1.0/$batch"))
                  return bench::http_answer("application/json", batch_answer(request));
              if (request.starts_with("GET /v1.0/me/mailFolders/"))
                  return bench::http_answer("application/json", listing);
              if (request.starts_with("POST /bare"))
                  return bench::http_answer("application/json", batch_answer(request));
              if (request.starts_with("GET /bare"))
                  return bench::http_answer("application/json", listing);
              return std::string(
                  "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          }) {
        ::setenv("TOVEL_TEST_OUTLOOK_GRAPH", server.url.c_str(), 1);
        settings->change([](settings::Settings& s) {
            s.mailAccounts.outlook = "ana@contoso.com";
            s.mailAccounts.outlookClient = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
        });
        (void)secrets->write_secret("outlook-token-1", "refresh");
        // A token for the whole run: no refresh inside the timing.
        mail::cache_access_token("outlook", {"access", 3600, {}, {}});
    }
    ~Stand() { http->stop(); }

    std::string listing;
    bench::RoutedServer server;
    core::Runtime runtime{2, 2};
    bench::QuietHost host;
    platform::fake::FakeCredentials store;
    std::shared_ptr<secrets::Secrets> secrets = std::make_shared<secrets::Secrets>(store);
    std::shared_ptr<settings::SettingsStore> settings =
        std::make_shared<settings::SettingsStore>(settings::default_settings());
    std::shared_ptr<core::http::Client> http = std::make_shared<core::http::Client>();
    mail::MailServices services{settings, host, secrets, runtime.blocking(), runtime.executor(), {},
                                {},       {},   http};
};

Stand& stand() {
    static Stand s;
    return s;
}

std::vector<std::string> ids(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t n = 0; n < count; ++n)
        out.push_back("AAMkAGI2TG93AAA" + std::to_string(1000 + n));
    return out;
}

// The body one $batch of these ids carries, as the mail code writes it.
core::Json batch_body(const std::vector<std::string>& of) {
    core::Json requests = core::Json::array();
    for (std::size_t n = 0; n < of.size(); ++n)
        requests.push_back({{"id", std::to_string(n + 1)},
                            {"method", "PATCH"},
                            {"url", "/me/messages/" + of[n]},
                            {"headers", {{"Content-Type", "application/json"}}},
                            {"body", {{"isRead", true}}}});
    return {{"requests", requests}};
}

asio::awaitable<std::expected<std::string, std::string>> bare(core::http::Request request) {
    auto response = co_await stand().http->send(std::move(request));
    if (!response) co_return std::unexpected(std::string("offline"));
    co_return co_await core::http::read_body_capped(std::move(*response), 64 << 20);
}

void BM_GraphListMessages100(benchmark::State& state) {
    auto& s = stand();
    for (auto _ : state) {
        auto listed =
            bench::await(s.runtime, mail::graph_list_messages(s.services, "outlook", "sent"));
        if (!listed || listed->items.size() != 100) {
            state.SkipWithError(listed ? "not 100 items" : listed.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(listed);
    }
    state.counters["answer_bytes"] = static_cast<double>(s.listing.size());
}
BENCHMARK(BM_GraphListMessages100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareGetOfTheSameAnswer(benchmark::State& state) {
    auto& s = stand();
    for (auto _ : state) {
        auto body = bench::await(s.runtime, bare(core::http::Request::get(s.server.url + "/bare")));
        if (!body || body->size() != s.listing.size()) {
            state.SkipWithError("no answer");
            break;
        }
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_BareGetOfTheSameAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GraphMarkRead45(benchmark::State& state) {
    auto& s = stand();
    const auto all = ids(45);
    for (auto _ : state) {
        auto done =
            bench::await(s.runtime, mail::outlook_mark_read_batch(s.services, "outlook", all));
        if (!done) {
            state.SkipWithError(done.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_GraphMarkRead45)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three POSTs of the same bodies (20, 20 and 5 inner requests) and answers.
void BM_BarePostsOfTheSameBatches(benchmark::State& state) {
    auto& s = stand();
    const auto all = ids(45);
    const std::vector<core::Json> bodies = {batch_body({all.begin(), all.begin() + 20}),
                                            batch_body({all.begin() + 20, all.begin() + 40}),
                                            batch_body({all.begin() + 40, all.end()})};
    for (auto _ : state) {
        for (const auto& body : bodies) {
            auto answer = bench::await(
                s.runtime, bare(core::http::Request::post_json(s.server.url + "/bare", body)));
            if (!answer) {
                state.SkipWithError("no answer");
                return;
            }
            benchmark::DoNotOptimize(answer);
        }
    }
}
BENCHMARK(BM_BarePostsOfTheSameBatches)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
