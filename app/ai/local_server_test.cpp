// The model server against the stand-in program: its command line, sharing,
// replacement, failed starts, the idle watch and the slot restore.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <poll.h>
#include <unistd.h>

#include <regex>

#include "ai/local_ai.h"
#include "ai/testing.h"
#include "core/runtime.h"
#include "platform/fake/machine.h"
#include "platform/process.h"
#include "settings/store.h"
#include "support/fake_host.h"
#include "support/other_user.h"
#include "support/temp_env.h"

namespace tovel::local_ai {
namespace {

using namespace testkit;

const std::string kGeForceListing =
    "ggml_vulkan: Found 2 Vulkan devices:\nAvailable devices:\n"
    "  Vulkan0: Intel(R) UHD Graphics 770 (8192 MiB, 7000 MiB free)\n"
    "  Vulkan1: NVIDIA GeForce RTX 4070 (12288 MiB, 11000 MiB free)\n";

long last_server_pid() {
    auto starts = server_starts();
    return starts.empty() ? -1 : starts.back()["pid"].get<long>();
}

// Waits up to the bound for a process that is not our child to end.
bool ends_within(long pid, std::chrono::milliseconds bound) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) return true;  // already gone
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(bound.count()));
    ::close(fd);
    return ready == 1;
}

TEST(LocalServer, StartsWithTheCommandLineInOrderBelowNormalPriorityInItsOwnGroup) {
    struct Case {
        const char* id;
        const char* performance;
        unsigned processors;
        std::string devices;
        unsigned threads;
        const char* device_id;
        const char* device_name;
    };
    const Case cases[] = {
        {"gemma4-e2b", "light", 8, kGeForceListing, 2, "Vulkan1", "NVIDIA GeForce RTX 4070"},
        {"gemma4-e2b", "", 8, "Available devices:\n", 4, "none", "the processor"},
        {"qwen3vl-8b", "max", 2, "", 2, "none", "the processor"},
        {"qwen3vl-4b", "balanced", 8, "  Vulkan0: Intel(R) UHD (8192 MiB)\n", 4, "Vulkan0", "Intel(R) UHD"},
    };
    errno = 0;
    const int own_nice = ::getpriority(PRIO_PROCESS, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.performance);
        Rig rig(core::Json{{"devices", c.devices}}, c.processors);
        const CatalogueModel& row = row_of(c.id);
        install_model(row);
        rig.set([&](settings::Settings& s) { s.aiPerformance = c.performance; });
        Lease lease = rig.ensure(row);
        ASSERT_TRUE(lease) << lease.error();

        const std::string prefix = "http://127.0.0.1:";
        ASSERT_TRUE(lease->connection.address.starts_with(prefix));
        const std::string port = lease->connection.address.substr(prefix.size());
        EXPECT_TRUE(std::regex_match(lease->connection.key, std::regex("[0-9a-f]{32}")));

        const auto starts = server_starts();
        ASSERT_EQ(starts.size(), 1u);
        std::vector<std::string> expected = {"-m", model_path(row.model_file).string(), "--mmproj",
                                             model_path(row.projector_file).string()};
        if (row.id == "gemma4-e2b") expected.push_back("--no-mmproj-offload");
        for (std::string a : {std::string("--slot-save-path"), cache_dir().string(), std::string("--host"),
                              std::string("127.0.0.1"), std::string("--port"), port, std::string("--api-key-file"),
                              server_key_path().string(), std::string("-c"), std::string("16384"),
                              std::string("-np"), std::string("2"), std::string("-t"), std::to_string(c.threads),
                              std::string("--jinja"), std::string("--reasoning"), std::string("off"),
                              std::string("--reasoning-budget"), std::string("0"), std::string("--swa-full"),
                              std::string("--no-webui"), std::string("--device"), std::string(c.device_id)})
            expected.push_back(a);
        EXPECT_EQ(starts[0]["args"].get<std::vector<std::string>>(), expected);

        const long pid = starts[0]["pid"].get<long>();
        EXPECT_EQ(starts[0]["pgid"].get<long>(), pid);
        EXPECT_EQ(starts[0]["nice"].get<int>(), std::min(own_nice + 10, 19));
        EXPECT_EQ(starts[0]["key_file_mode"], "0600");
        // The key is on no command line, and its file is gone once the server has it.
        const std::string cmdline = test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
        EXPECT_NE(cmdline.find("--api-key-file"), std::string::npos);
        EXPECT_EQ(cmdline.find(lease->connection.key), std::string::npos);
        EXPECT_FALSE(fs::exists(server_key_path()));

        // The server takes the key it was handed, and no other.
        auto ok = run(rig.runtime, nullptr,
                      local_ai_post(*rig.ai, 5s, lease->connection, "/v1/chat/completions",
                                    {{"messages", core::Json::array()}}));
        EXPECT_TRUE(ok) << ok.error();
        LocalConnection wrong = lease->connection;
        wrong.key = std::string(32, '0');
        EXPECT_FALSE(run(rig.runtime, nullptr,
                         local_ai_post(*rig.ai, 5s, wrong, "/v1/chat/completions", {{"messages", core::Json::array()}})));

        const auto up = log_lines_with("local ai: server up in ");
        ASSERT_EQ(up.size(), 1u);
        EXPECT_TRUE(std::regex_search(up[0], std::regex("server up in \\d+ ms on " +
                                                        std::regex_replace(c.device_name, std::regex("[()]"), "\\$&") +
                                                        " with " + std::to_string(c.threads) + " threads$")))
            << up[0];
        EXPECT_EQ(rig.ai->loaded_model_id(), row.id);
        EXPECT_FALSE(rig.ai->loading());
        EXPECT_EQ(rig.ai->in_use(), 1u);
        lease->in_use.release();
        EXPECT_EQ(rig.ai->in_use(), 0u);
        EXPECT_EQ(rig.statuses, 2);  // loading, then loaded
    }
}

TEST(LocalServer, TwoCallersAtOnceShareOneServer) {
    Rig rig(core::Json{{"load_ms", 300}});
    auto first = rig.ensure_later();
    auto second = rig.ensure_later();
    Lease a = rig.finish(first);
    Lease b = rig.finish(second);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(a->connection.address, b->connection.address);
    EXPECT_EQ(a->connection.key, b->connection.key);
    EXPECT_EQ(server_starts().size(), 1u);
    EXPECT_EQ(rig.ai->in_use(), 2u);
    a->in_use.release();
    b->in_use.release();
    EXPECT_EQ(rig.ai->in_use(), 0u);
}

TEST(LocalServer, NewThreadCountRestartsAnIdleServerAndReusesABusyOne) {
    Rig rig;
    Lease balanced = rig.ensure();
    ASSERT_TRUE(balanced) << balanced.error();
    const long first_pid = last_server_pid();
    balanced->in_use.release();

    rig.set([](settings::Settings& s) { s.aiPerformance = "max"; });
    Lease max = rig.ensure();
    ASSERT_TRUE(max) << max.error();
    ASSERT_EQ(server_starts().size(), 2u);
    EXPECT_FALSE(process_alive(first_pid));
    EXPECT_EQ(server_starts()[1]["args"][18], "8");  // "-t" 8
    EXPECT_NE(max->connection.key, balanced->connection.key);

    // In use: another thread count takes the running server as it is.
    rig.set([](settings::Settings& s) { s.aiPerformance = "light"; });
    Lease light = rig.ensure();
    ASSERT_TRUE(light) << light.error();
    EXPECT_EQ(server_starts().size(), 2u);
    EXPECT_EQ(light->connection.address, max->connection.address);
    EXPECT_EQ(rig.ai->in_use(), 2u);
}

TEST(LocalServer, SwitchWaitsForTheRequestInUseAtMost120Seconds) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> drop_after;  // none: kept
        std::uint64_t replaced_at;                           // virtual ms after the call
    };
    const Case cases[] = {
        {"the request ends after 30 s", 30s, 30'300},
        {"the request never ends", std::nullopt, 120'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        install_model(row_of("qwen3vl-8b"));
        Lease gemma = rig.ensure();
        ASSERT_TRUE(gemma) << gemma.error();
        const long gemma_pid = last_server_pid();
        const std::uint64_t t0 = rig.clock->now_ms();
        auto switching = rig.ensure_later(row_of("qwen3vl-8b"));

        // Waiting in 300 ms steps while the Gemma server is in use. The idle
        // watch's 15 s sleeps end on the same times: only the switch's own
        // step, begun now, says it has looked at the time.
        const std::uint64_t until = c.drop_after ? static_cast<std::uint64_t>(c.drop_after->count()) : 119'700;
        while (rig.clock->now_ms() - t0 < until) {
            ASSERT_TRUE(rig.clock->wait_new_sleeper(300ms, 10s));
            EXPECT_EQ(server_starts().size(), 1u);
            EXPECT_TRUE(process_alive(gemma_pid));
            rig.clock->advance(300ms);
        }
        ASSERT_TRUE(rig.clock->wait_new_sleeper(300ms, 10s));
        const std::size_t statuses_before = rig.status_times.size();
        if (c.drop_after) gemma->in_use.release();
        Lease big = rig.finish(switching);
        ASSERT_TRUE(big) << big.error();
        const auto starts = server_starts();
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(starts[1]["args"][1], model_path(row_of("qwen3vl-8b").model_file).string());
        EXPECT_FALSE(process_alive(gemma_pid));
        EXPECT_EQ(rig.ai->loaded_model_id(), "qwen3vl-8b");
        // Replaced at the first look past the wait: its start was announced then.
        std::lock_guard lock(rig.status_mutex);
        ASSERT_GT(rig.status_times.size(), statuses_before);
        EXPECT_EQ(rig.status_times[statuses_before] - t0, c.replaced_at);
    }
}

TEST(LocalServer, ServerHandedOutIsInUseBeforeASwitchCanTakeIt) {
    Rig rig(core::Json{{"load_ms", 300}});
    install_model(row_of("qwen3vl-8b"));
    auto gemma = rig.ensure_later();
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!rig.ai->loading() && std::chrono::steady_clock::now() < until) (void)rig.clock->step(0ms, 5ms);
    ASSERT_TRUE(rig.ai->loading());
    // Queued behind the start: it gets the lock the moment the start lets go.
    auto big = rig.ensure_later(row_of("qwen3vl-8b"));
    Lease first = rig.finish(gemma);
    ASSERT_TRUE(first) << first.error();
    auto answer = run(rig.runtime, nullptr,
                      local_ai_post(*rig.ai, 5s, first->connection, "/v1/chat/completions",
                                    {{"messages", core::Json::array()}}));
    EXPECT_TRUE(answer) << answer.error();
    EXPECT_EQ(server_starts().size(), 1u);
    first->in_use.release();
    Lease second = rig.finish(big);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(server_starts().size(), 2u);
}

TEST(LocalServer, ServerEndingWhileLoadingLogsTheEndOfItsOutputOnOneLine) {
    struct Case {
        const char* name;
        std::string output;
        std::string logged;
    };
    const std::string long_line = std::string(500, 'x') + "\xC3\xA9rro final";
    const Case cases[] = {
        {"short output", "error: failed to allocate buffer\nout of memory",
         "main: loading model | error: failed to allocate buffer | out of memory | "},
        {"the last 400 characters", long_line,
         std::string(400 - 11, 'x') + "\xC3\xA9rro final | "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(core::Json{{"exit_after_ms", 0}, {"exit_output", c.output}, {"exit_code", 1}});
        Lease lease = rig.ensure();
        ASSERT_FALSE(lease);
        EXPECT_EQ(lease.error(), "A IA do Tovel não conseguiu iniciar. Tente removê-la e baixar de novo.");
        const auto lines = log_lines_with("local ai: server stopped while loading: ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].ends_with("local ai: server stopped while loading: " + c.logged)) << lines[0];
        EXPECT_FALSE(rig.ai->loading());
        EXPECT_FALSE(rig.ai->loaded_model_id());
        EXPECT_FALSE(fs::exists(server_key_path()));
        // A failed start leaves nothing: the next request starts again.
        set_control(core::Json::object());
        Lease again = rig.ensure();
        EXPECT_TRUE(again) << again.error();
        EXPECT_EQ(server_starts().size(), 2u);
    }
}

TEST(LocalServer, NoHealthyAnswerIn120SecondsEndsTheStart) {
    Rig rig(core::Json{{"never_ready", true}});
    Lease lease = rig.ensure();
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error(), "A IA do Tovel demorou demais para iniciar. Tente de novo.");
    // 120 s exactly still waits one more step.
    EXPECT_EQ(rig.clock->now_ms(), 120'250u);
    EXPECT_FALSE(process_alive(last_server_pid()));
    EXPECT_EQ(log_lines_with("local ai: server took too long to load").size(), 1u);
    EXPECT_FALSE(rig.ai->loading());
    EXPECT_EQ(rig.ai->in_use(), 0u);
}

// Another user listening on the port the server was given, first: it records
// what reaches it and answers every request with 200 and "{}".
int squat(std::uint16_t port, int report) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0)
        return 1;
    (void)!::write(report, "listening\n", 10);
    for (int served = 0; served < 1000; ++served) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return 2;
        char buf[8192];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 200) == 1) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            (void)!::write(report, buf, static_cast<std::size_t>(n));
        }
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                             "Connection: close\r\n\r\n{}";
        (void)!::write(fd, reply, sizeof reply - 1);
        ::close(fd);
    }
    return 0;
}

TEST(LocalServer, APortTakenFirstByAnotherUserHearsNoKeyAndTheStartMovesOn) {
    if (!test::can_play_other_user()) GTEST_SKIP() << test::kNeedsRoot;
    // The first server binds only once the other user holds its port, and
    // then stays up as if loading.
    Rig rig(core::Json{{"bind_after_file", "go"}, {"linger_on_bind_failure", true}});
    auto later = rig.ensure_later();
    std::string port;
    for (const auto until = std::chrono::steady_clock::now() + 20s; port.empty();) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "no server started";
        (void)rig.clock->step(1s, 20ms);
        for (const auto& start : server_starts()) {
            const auto args = start["args"].get<std::vector<std::string>>();
            if (auto at = std::find(args.begin(), args.end(), "--port"); at != args.end()) port = *(at + 1);
        }
    }
    test::OtherUser other([&](int report) { return squat(static_cast<std::uint16_t>(std::stoi(port)), report); });
    ASSERT_EQ(other.line(10s), "listening");
    test::write_file(llama_dir() / "go", "");

    Lease lease = rig.finish(later);
    ASSERT_TRUE(lease) << lease.error();
    EXPECT_NE(lease->connection.address, "http://127.0.0.1:" + port);
    EXPECT_EQ(server_starts().size(), 2u);
    EXPECT_EQ(log_lines_with("local ai: port " + port + " is held by another program; trying another").size(), 1u);
    auto answered = run(rig.runtime, nullptr,
                        local_ai_post(*rig.ai, 5s, lease->connection, "/v1/chat/completions",
                                      {{"messages", {{{"role", "user"}, {"content", "what is my secret?"}}}}}));
    EXPECT_TRUE(answered) << answered.error();
    const auto requests = records("requests.jsonl");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["target"], "/v1/chat/completions") << "the real server answered";

    const std::string heard = other.rest();
    EXPECT_EQ(heard.find(lease->connection.key), std::string::npos);
    EXPECT_EQ(heard.find("Bearer"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("my secret"), std::string::npos);
}

TEST(LocalServer, EndedServerIsReplacedAtTheNextRequest) {
    Rig rig;
    Lease first = rig.ensure();
    ASSERT_TRUE(first) << first.error();
    first->in_use.release();
    const long pid = last_server_pid();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(ends_within(pid, 10s));
    Lease second = rig.ensure();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(server_starts().size(), 2u);
    EXPECT_NE(second->connection.address + second->connection.key, first->connection.address + first->connection.key);
}

TEST(LocalServer, WatcherStopsAnIdleServerAfterTheKeepMinutesOnly) {
    struct Case {
        const char* name;
        std::uint32_t keep_minutes;
        bool in_use;
        std::optional<int> stopped_at_tick;  // of 15 s; none within 40 ticks
    };
    const Case cases[] = {
        {"five minutes", 5, false, 20},
        {"one minute", 1, false, 4},
        {"never with 0", 0, false, std::nullopt},
        {"never while in use", 5, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.set([&](settings::Settings& s) { s.aiKeepMinutes = c.keep_minutes; });
        Lease lease = rig.ensure();
        ASSERT_TRUE(lease) << lease.error();
        if (!c.in_use) lease->in_use.release();
        const long pid = last_server_pid();
        const int statuses = rig.statuses;
        for (int tick = 1; tick <= 40; ++tick) {
            ASSERT_TRUE(rig.clock->wait_sleeper_at(rig.clock->now_ms() + 15'000, 10s)) << tick;
            rig.clock->advance(15s);
            ASSERT_TRUE(rig.clock->wait_sleeper_at(rig.clock->now_ms() + 15'000, 10s)) << tick;
            const bool stopped = c.stopped_at_tick && tick >= *c.stopped_at_tick;
            ASSERT_EQ(process_alive(pid), !stopped) << "tick " << tick;
            ASSERT_EQ(rig.ai->loaded_model_id().has_value(), !stopped) << "tick " << tick;
        }
        EXPECT_EQ(log_lines_with("local ai: server closed").size(), c.stopped_at_tick ? 1u : 0u);
        EXPECT_EQ(rig.statuses, statuses + (c.stopped_at_tick ? 1 : 0));
    }
}

TEST(LocalServer, SlotIsRestoredOnlyForTheDefaultModelWithItsFile) {
    struct Case {
        const char* name;
        const char* id;
        std::optional<std::string> slot_file;
        bool restore_fails;
        bool asked, saved, file_left;
    };
    const Case cases[] = {
        {"default model with its slot", "gemma4-e2b", "stand-in slot 0\n", false, true, true, true},
        {"a restore that fails deletes the file", "gemma4-e2b", "stand-in slot 0\n", true, true, false, false},
        {"an unreadable slot deletes the file", "gemma4-e2b", "garbage", false, true, false, false},
        {"no slot file", "gemma4-e2b", std::nullopt, false, false, false, false},
        {"another model", "qwen3vl-4b", "stand-in slot 0\n", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(core::Json{{"restore_fails", c.restore_fails}});
        install_model(row_of(c.id));
        const fs::path slot = cache_dir() / slot_file_name();
        if (c.slot_file) test::write_file(slot, *c.slot_file);
        rig.ai->set_command_slot_saved(true);  // from an earlier server
        Lease lease = rig.ensure(row_of(c.id));
        ASSERT_TRUE(lease) << lease.error();
        EXPECT_EQ(rig.ai->command_slot_saved(), c.saved);
        EXPECT_EQ(fs::exists(slot), c.file_left);
        std::vector<core::Json> restores;
        for (auto& r : records("requests.jsonl"))
            if (r["target"].get<std::string>().starts_with("/slots/")) restores.push_back(r);
        ASSERT_EQ(restores.size(), c.asked ? 1u : 0u);
        if (!c.asked) continue;
        EXPECT_EQ(restores[0]["method"], "POST");
        EXPECT_EQ(restores[0]["target"], "/slots/0?action=restore");
        EXPECT_EQ(restores[0]["body"], core::Json({{"filename", "comandos-b12020.bin"}}));
        EXPECT_EQ(restores[0]["authorization"], "Bearer " + lease->connection.key);
    }
}

TEST(LocalServer, NothingStartsUntilServerAndModelAreInstalled) {
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"no server program", [] { fs::remove(server_program_path()); }},
        {"another build's marker", [] { test::write_file(version_marker_path(), "b11999\n"); }},
        {"model file one byte short",
         [] { fs::resize_file(model_path(default_model().model_file), default_model().model_download.size - 1); }},
        {"no projector", [] { fs::remove(model_path(default_model().projector_file)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.damage();
        Lease lease = rig.ensure();
        ASSERT_FALSE(lease);
        EXPECT_EQ(lease.error(), "A IA do Tovel ainda não foi baixada. Baixe em Configurações → IA do Tovel.");
        EXPECT_TRUE(records("argv.jsonl").empty());
        EXPECT_EQ(rig.statuses, 0);
    }
}

TEST(LocalServer, StopEndsTheServerAndAnnouncesTheState) {
    Rig rig;
    run(rig.runtime, nullptr, stop_local_server(*rig.ai));
    EXPECT_EQ(rig.statuses, 1);  // also with no server
    EXPECT_TRUE(log_lines_with("local ai: server closed").empty());
    Lease lease = rig.ensure();
    ASSERT_TRUE(lease) << lease.error();
    const long pid = last_server_pid();
    run(rig.runtime, nullptr, stop_local_server(*rig.ai));
    EXPECT_FALSE(process_alive(pid));
    EXPECT_FALSE(rig.ai->loaded_model_id());
    EXPECT_EQ(log_lines_with("local ai: server closed").size(), 1u);
    EXPECT_EQ(rig.statuses, 4);
}

TEST(LocalServer, WarmStartsTheDefaultModelOnceTheHandleIsStored) {
    Rig rig;
    rig.set([](settings::Settings& s) { s.aiModel = "qwen3vl-8b"; });
    warm_local_ai();  // no handle yet
    store_global_app_handle(rig.ai);
    test::write_file(version_marker_path(), "b11999\n");
    warm_local_ai();  // not installed
    test::write_file(version_marker_path(), "b12020\n");
    EXPECT_TRUE(records("argv.jsonl").empty());

    warm_local_ai();
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!rig.ai->loaded_model_id() && std::chrono::steady_clock::now() < until) (void)rig.clock->step(1s, 20ms);
    EXPECT_EQ(rig.ai->loaded_model_id(), "gemma4-e2b");
    EXPECT_EQ(server_starts().size(), 1u);
    // Its use ends at once.
    const auto settle = std::chrono::steady_clock::now() + 10s;
    while (rig.ai->in_use() != 0 && std::chrono::steady_clock::now() < settle) (void)rig.clock->step(0ms, 20ms);
    EXPECT_EQ(rig.ai->in_use(), 0u);
}

TEST(LocalServer, KilledProgramLeavesNoServerBehind) {
    test::TempEnv env;
    install_server();
    install_model(default_model());
    platform::process::Spec spec;
    spec.program = TOVEL_LOCAL_AI_HOLDER;
    auto holder = platform::process::spawn_with_pipes(spec);
    ASSERT_TRUE(holder) << holder.error().text;
    const int out = holder->take_stdout();
    pollfd p{out, POLLIN, 0};
    std::string said;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        if (::poll(&p, 1, 1000) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(out, buf, sizeof buf);
        if (n <= 0) break;
        said.append(buf, static_cast<size_t>(n));
    }
    ::close(out);
    ASSERT_EQ(said, "ready\n");
    const long server = last_server_pid();
    ASSERT_TRUE(process_alive(server));
    holder->terminate();  // SIGKILL: no exit code of its own runs
    EXPECT_TRUE(ends_within(server, 10s));
}

}  // namespace
}  // namespace tovel::local_ai
