// mail_page's Gmail road on a folder of 10,000 messages in Debian's dovecot
// on loopback: a connection and LOGIN, the folder found by special use and
// examined, the UID search (all of it, or a word in a non-synchronising
// literal), the 50 newest headers and LOGOUT; beside Python's imaplib sending
// the same commands (its literal is a synchronising one, one round trip more).
// dovecot has no X-GM-RAW: the word search uses the same framing with TEXT.
// A build without tests trusts only the built-in roots, so the TLS setup here
// is the bench's own copy of the program's, with the bench's CA.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "mail/folders.h"
#include "mail/imap.h"
#include "mail/paging.h"
#include "process_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovel;
using namespace tovel::mail;
using namespace std::chrono_literals;

constexpr const char* kUser = "ana@x.test";
constexpr const char* kPassword = "bench-password";
constexpr int kMessages = 10'000;

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
        ::pclose(p);
    }
    return out;
}

std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

struct Server {
    Server() {
        dir = fs::temp_directory_path() / ("tovel-bench-page-" + std::to_string(::getpid()));
        fs::create_directories(dir / "mail");
        const std::string d = dir.string();
        const bool certs = sh(
            "cd " + d +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
            "-subj /CN=bench-ca >/dev/null 2>&1 && "
            "openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 "
            ">/dev/null 2>&1 && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
            "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem "
            "-days 2 -extfile ext.cnf >/dev/null 2>&1");
        if (!certs) return;
        port = free_port();
        pid =
            bench::spawn({"/bin/sh", TOVEL_MAIL_SERVERS "/dovecot.sh", d + "/mail",
                          std::to_string(port), d + "/srv.pem", d + "/srv.key", kUser, kPassword});
        for (int i = 0; i < 400 && !accepts(port); ++i) std::this_thread::sleep_for(25ms);
        if (!accepts(port)) return;
        const std::string seeded = output_of(
            "/usr/bin/python3 " TOVEL_MAIL_SERVERS "/imap_inbox_seed.py " + std::to_string(port) +
            " " + d + "/ca.pem " + kUser + " " + kPassword + " bulk " + std::to_string(kMessages));
        ready = seeded.find(std::to_string(kMessages)) != std::string::npos;
    }
    ~Server() {
        bench::end(pid);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
    std::uint16_t port = 0;
    int pid = -1;
    bool ready = false;
};

Server& server() {
    static Server s;
    return s;
}

template <class T>
asio::awaitable<std::optional<T>> optional_of(asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
    auto done = asio::co_spawn(io, optional_of(std::move(task)), asio::use_future);
    io.restart();
    auto guard = asio::make_work_guard(io);
    while (done.wait_for(0s) != std::future_status::ready) io.run_one_for(50ms);
    return *done.get();
}

asio::awaitable<std::expected<ImapSession, std::string>> connect_and_login(std::uint16_t port) {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context->native_handle(), TLS1_3_VERSION);
    context->load_verify_file((server().dir / "ca.pem").string());
    context->set_verify_mode(asio::ssl::verify_peer);
    auto stream =
        std::make_unique<MailConnection::Stream>(co_await asio::this_coro::executor, *context);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream->native_handle()), "127.0.0.1");
    std::error_code ec;
    co_await stream->next_layer().async_connect({asio::ip::make_address("127.0.0.1"), port},
                                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected("offline");
    co_await stream->async_handshake(asio::ssl::stream_base::client,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected("api: " + ec.message());
    ImapSession session{MailConnection(std::move(context), std::move(stream)), kImapAnswerLimit, 0,
                        kImapLineLimit};
    std::string greeting;
    if (auto read = co_await imap_read_line(session, greeting); !read)
        co_return std::unexpected(read.error());
    auto login = co_await imap_read_response(
        session, std::string("LOGIN ") + *imap_quote(kUser) + " " + *imap_quote(kPassword));
    if (!login) co_return std::unexpected(login.error());
    co_return session;
}

// mail_page's steps after its credentials: the page of the folder's newest.
asio::awaitable<std::expected<std::size_t, std::string>> one_page(bool words) {
    auto session = co_await connect_and_login(server().port);
    if (!session) co_return std::unexpected(session.error());
    auto selected = co_await imap_select_folder(*session, "sent", false);
    if (!selected) co_return std::unexpected(selected.error());
    std::vector<std::uint32_t> uids;
    if (words) {
        auto found = co_await imap_literal_search(*session, "TEXT", "relat\xC3\xB3rio");
        if (!found) co_return std::unexpected(found.error());
        uids = std::move(*found);
    } else {
        auto all = co_await imap_read_response(*session, "UID SEARCH ALL");
        if (!all) co_return std::unexpected(all.error());
        uids = imap_search_uids(*all);
        std::ranges::sort(uids);
    }
    PageChoice choice = choose_page(uids, std::nullopt, words, 0);
    auto items = co_await imap_fetch_headers(*session, "gmail", std::move(choice.uids));
    if (!items) co_return std::unexpected(items.error());
    co_await imap_logout(*session);
    co_return items->size();
}

void page_bench(benchmark::State& state, bool words) {
    if (!server().ready) return state.SkipWithError("dovecot did not start or seed");
    asio::io_context io;
    std::size_t items = 0;
    for (auto _ : state) {
        auto page = run(io, one_page(words));
        if (!page) return state.SkipWithError(page.error().c_str());
        items = *page;
    }
    state.counters["items"] = static_cast<double>(items);
}

void BM_MailPageAll(benchmark::State& state) { page_bench(state, false); }
void BM_MailPageSearch(benchmark::State& state) { page_bench(state, true); }
BENCHMARK(BM_MailPageAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MailPageSearch)->Unit(benchmark::kMillisecond);

// The same commands by imaplib, timed inside Python over 20 runs (its start
// is not counted).
void imaplib_bench(benchmark::State& state, const char* mode) {
    if (!server().ready) return state.SkipWithError("dovecot did not start or seed");
    double items = 0;
    for (auto _ : state) {
        std::istringstream out(output_of("/usr/bin/python3 " TOVEL_BENCH_DIR "/imaplib_page.py " +
                                         std::to_string(server().port) + " " +
                                         (server().dir / "ca.pem").string() + " " + kUser + " " +
                                         kPassword + " " + mode + " 20"));
        double seconds = 0;
        if (!(out >> seconds >> items)) return state.SkipWithError("imaplib failed");
        state.SetIterationTime(seconds);
    }
    state.counters["items"] = items;
}

void BM_ImaplibPageAll(benchmark::State& state) { imaplib_bench(state, "all"); }
void BM_ImaplibPageSearch(benchmark::State& state) { imaplib_bench(state, "text"); }
BENCHMARK(BM_ImaplibPageAll)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImaplibPageSearch)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
