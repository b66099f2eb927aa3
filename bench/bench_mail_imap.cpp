// The IMAP client against Debian's dovecot on loopback (TLS with a CA made
// here by openssl, mailboxes seeded by the mail tests' scripts):
// - TLS connect and LOGIN through the program's session code, beside
//   openssl s_client doing the same (a process per login, so its start counts);
// - one 12 MiB literal read by imap_read_response (MB/s, peak memory);
// - mail_folder's listing of the 100 newest headers of a folder of 250;
// - mail_open of a cached message, and an uncached one (SELECT, the partial
//   FETCH, STORE and the MIME parse);
// - a read-ahead of nine 2 MiB messages (batches of 4, 4 and 1).
// The read-ahead and the uncached open name Gmail's thread ids, which dovecot
// lacks: they go through the mail tests' proxy (Python), which plays them and
// costs its share of their time.
// A build without tests trusts only the built-in roots, so the TLS setup here
// is the bench's own copy of the program's (TLS 1.2-1.3, the peer and its
// address checked), with the bench's CA; everything after it is the program's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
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
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/host.h"
#include "core/secrets.h"
#include "mail/folder_commands.h"
#include "mail/folders.h"
#include "mail/gmail_connect.h"
#include "mail/imap.h"
#include "mail/message_cache.h"
#include "platform/fake/credentials.h"
#include "process_support.h"
#include "settings/store.h"

namespace {

namespace fs = std::filesystem;
using namespace tovel;
using namespace tovel::mail;
using namespace std::chrono_literals;

constexpr const char* kUser = "ana@x.test";
constexpr const char* kPassword = "bench-password";
constexpr double kMB = 1e6;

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

// dovecot with its certificates and seeded mailboxes, for the whole run.
struct Server {
    Server() {
        dir = fs::temp_directory_path() / ("tovel-bench-imap-" + std::to_string(::getpid()));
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
        const std::string args =
            std::to_string(port) + " " + d + "/ca.pem " + kUser + " " + kPassword;
        const std::string big =
            output_of("/usr/bin/python3 " TOVEL_MAIL_SERVERS "/imap_seed.py " + args + " 12");
        const std::string seeded = output_of(
            "/usr/bin/python3 " TOVEL_MAIL_SERVERS "/imap_folders_seed.py " + args + " seed");
        auto json = nlohmann::json::parse(seeded, nullptr, false);
        if (json.is_discarded() || big.empty()) return;
        std::istringstream lines(big);
        for (std::uint32_t uid; lines >> uid;) inbox.push_back(uid);
        nine = json["Nine"].get<std::vector<std::uint32_t>>();
        // dovecot has no Gmail thread ids: the fetches that name them go through
        // the tests' proxy, which plays them.
        const fs::path out = dir / "proxy.out";
        proxy_pid =
            bench::spawn({"/bin/sh", "-c",
                          "exec /usr/bin/python3 " TOVEL_MAIL_SERVERS "/gmail_proxy.py " + d +
                              "/srv.pem " + d + "/srv.key " + d + "/ca.pem " +
                              std::to_string(port) + " " + d + "/proxy.log > " + out.string()});
        for (int i = 0; i < 400 && proxy_port == 0; ++i) {
            std::this_thread::sleep_for(25ms);
            std::ifstream in(out);
            std::string word;
            if (in >> word && word == "READY") in >> proxy_port;
        }
        ready = inbox.size() == 4 && proxy_port != 0;
    }
    ~Server() {
        bench::end(proxy_pid);
        bench::end(pid);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
    std::uint16_t port = 0;
    int pid = -1;
    int proxy_pid = -1;
    std::uint16_t proxy_port = 0;
    bool ready = false;
    std::vector<std::uint32_t> inbox;  // three small messages and the 12 MiB one
    std::vector<std::uint32_t> nine;
};

Server& server() {
    static Server s;
    return s;
}

// Runs the task on the bench's thread; the blocking pool's answers come back
// while it waits, so the context is kept busy until the task ends.
template <class T>
asio::awaitable<std::optional<T>> optional_of(asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
    // In an optional: the future's value must be default-constructible.
    auto done = asio::co_spawn(io, optional_of(std::move(task)), asio::use_future);
    io.restart();
    auto guard = asio::make_work_guard(io);
    while (done.wait_for(0s) != std::future_status::ready) io.run_one_for(50ms);
    return *done.get();
}

asio::awaitable<bool> done_of(asio::awaitable<void> task) {
    co_await std::move(task);
    co_return true;
}

void run(asio::io_context& io, asio::awaitable<void> task) {
    (void)run(io, done_of(std::move(task)));
}

// The program's TLS settings with the bench's CA, then the program's session.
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

std::uint64_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::stoull(line.substr(std::string(field).size()));
    return 0;
}

void BM_TlsConnectAndLogin(benchmark::State& state) {
    if (!server().ready) return state.SkipWithError("dovecot did not start or seed");
    asio::io_context io;
    for (auto _ : state) {
        auto done = run(io, []() -> asio::awaitable<std::string> {
            auto session = co_await connect_and_login(server().port);
            if (!session) co_return session.error();
            co_await imap_logout(*session);
            co_return "";
        }());
        if (!done.empty()) return state.SkipWithError(done.c_str());
    }
}
BENCHMARK(BM_TlsConnectAndLogin)->Unit(benchmark::kMillisecond);

void BM_OpensslClientLogin(benchmark::State& state) {
    if (!server().ready) return state.SkipWithError("dovecot did not start or seed");
    const std::string command = "printf 'a LOGIN " + std::string(kUser) + " " + kPassword +
                                "\\r\\nb LOGOUT\\r\\n' | openssl s_client -connect 127.0.0.1:" +
                                std::to_string(server().port) + " -CAfile " +
                                (server().dir / "ca.pem").string() +
                                " -verify_return_error -quiet -ign_eof 2>/dev/null";
    for (auto _ : state) {
        const std::string out = output_of(command);
        if (out.find("a OK") == std::string::npos)
            return state.SkipWithError("s_client did not log in");
    }
}
BENCHMARK(BM_OpensslClientLogin)->Unit(benchmark::kMillisecond);

void BM_Literal12MiB(benchmark::State& state) {
    if (!server().ready) return state.SkipWithError("dovecot did not start or seed");
    asio::io_context io;
    auto session = run(io, connect_and_login(server().port));
    if (!session) return state.SkipWithError(session.error().c_str());
    (void)run(io, imap_read_response(*session, "EXAMINE \"INBOX\""));
    const std::string fetch = "UID FETCH " + std::to_string(server().inbox[3]) + " BODY.PEEK[]";
    std::size_t bytes = 0;
    double peak_mb = 0;
    for (auto _ : state) {
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::uint64_t before = status_kib("VmRSS:");
        auto answer = run(io, imap_read_response(*session, fetch));
        if (!answer) return state.SkipWithError(answer.error().c_str());
        bytes = answer->size();
        const std::uint64_t peak = status_kib("VmHWM:");
        peak_mb = peak > before ? static_cast<double>(peak - before) / 1024.0 : 0.0;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["answer_MB"] = static_cast<double>(bytes) / kMB;
    state.counters["peak_extra_MB"] = peak_mb;
    run(io, imap_logout(*session));
}
BENCHMARK(BM_Literal12MiB)->Unit(benchmark::kMillisecond);

void BM_ListFolder100Headers(benchmark::State& state) {
    if (!server().ready) return state.SkipWithError("dovecot did not start or seed");
    asio::io_context io;
    auto session = run(io, connect_and_login(server().port));
    if (!session) return state.SkipWithError(session.error().c_str());
    std::size_t items = 0;
    for (auto _ : state) {
        // What mail_folder does on its session: EXAMINE by special use, then the listing.
        auto listed = run(io, [&]() -> asio::awaitable<std::expected<InboxSnapshot, std::string>> {
            auto examined = co_await imap_select_folder(*session, "spam", false);
            if (!examined) co_return std::unexpected(examined.error());
            co_return co_await imap_list_folder(*session, "gmail", "spam");
        }());
        if (!listed) return state.SkipWithError(listed.error().c_str());
        items = listed->items.size();
    }
    state.counters["items"] = static_cast<double>(items);
    run(io, imap_logout(*session));
}
BENCHMARK(BM_ListFolder100Headers)->Unit(benchmark::kMillisecond);

void BM_ReadAheadNine2MiB(benchmark::State& state) {
    if (!server().ready) return state.SkipWithError("dovecot did not start or seed");
    asio::io_context io;
    std::size_t cached = 0;
    for (auto _ : state) {
        state.PauseTiming();
        folder_message_cache().entries.clear();
        auto session = run(io, connect_and_login(server().proxy_port));
        if (!session) return state.SkipWithError(session.error().c_str());
        auto examined = run(io, imap_read_response(*session, "EXAMINE \"Nine\""));
        if (!examined) return state.SkipWithError(examined.error().c_str());
        std::vector<std::uint32_t> listed(server().nine.rbegin(), server().nine.rend());
        ReadAheadJob job{std::move(*session),         "gmail", kUser, "drafts",
                         imap_uidvalidity(*examined), listed};
        state.ResumeTiming();
        auto done = run(io, imap_read_ahead(job));
        state.PauseTiming();
        if (!done) return state.SkipWithError(done.error().c_str());
        cached = folder_message_cache().entries.at({"gmail", "drafts"}).messages.size();
        run(io, imap_logout(job.session));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 9 * 2 * 1024 * 1024));
    state.counters["messages"] = static_cast<double>(cached);
}
BENCHMARK(BM_ReadAheadNine2MiB)->Unit(benchmark::kMillisecond);

void BM_OpenUncached(benchmark::State& state) {
    if (!server().ready) return state.SkipWithError("dovecot did not start or seed");
    asio::io_context io;
    const std::uint32_t uid = server().inbox[0];
    for (auto _ : state) {
        // mail_open's inbox path after its connect.
        auto opened = run(io, [&]() -> asio::awaitable<std::string> {
            auto session = co_await connect_and_login(server().proxy_port);
            if (!session) co_return session.error();
            auto selected = co_await imap_read_response(*session, "SELECT INBOX");
            if (!selected) co_return selected.error();
            auto answer = co_await imap_read_response(
                *session, "UID FETCH " + std::to_string(uid) +
                              " (UID INTERNALDATE X-GM-THRID BODY.PEEK[]<0.12582912>)");
            if (!answer) co_return answer.error();
            auto records = imap_fetch_records(*answer);
            if (records.empty()) co_return "not found";
            auto body = fetch_item_bytes(records[0], "BODY[]");
            (void)co_await imap_read_response(
                *session, "UID STORE " + std::to_string(uid) + " +FLAGS.SILENT (\\Seen)");
            co_await imap_logout(*session);
            benchmark::DoNotOptimize(
                build_opened_mail("gmail", kUser, uid, records[0], body.value_or("")));
            co_return "";
        }());
        if (!opened.empty()) return state.SkipWithError(opened.c_str());
    }
}
BENCHMARK(BM_OpenUncached)->Unit(benchmark::kMillisecond);

void BM_OpenCached(benchmark::State& state) {
    auto settings = std::make_shared<settings::SettingsStore>(settings::default_settings());
    (void)save_mail_account(*settings, nullptr, "gmail", kUser);
    platform::fake::FakeCredentials store;
    auto secrets = std::make_shared<secrets::Secrets>(store);
    (void)secrets->write_secret("gmail-app-password", kPassword);
    struct NoHost : core::Host {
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
    } host;
    asio::thread_pool blocking(2);
    asio::io_context io;
    MailServices services{settings, host, secrets, blocking, io.get_executor(), {}, {}, {}};
    {
        std::lock_guard lock(folder_message_cache().mutex);
        auto& entry = folder_message_cache().entries[{"gmail", "sent"}];
        entry.reset_if_changed(kUser, 1);
        mime::OpenedMail mail;
        mail.uid = 5;
        mail.text.assign(100 * 1024, 't');
        entry.insert_within(mail, kFolderCacheBudget);
    }
    for (auto _ : state) {
        auto opened = run(io, mail_open(services, "gmail", "sent", 5));
        if (!opened) return state.SkipWithError(opened.error().c_str());
        benchmark::DoNotOptimize(opened->text.data());
    }
}
BENCHMARK(BM_OpenCached)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
