// The status record, the models list and the quiet-moment test, on the real
// catalogue's sizes (sparse files) and the stand-in server.
#include "ai/status.h"

#include <gtest/gtest.h>

#include "ai/downloads.h"
#include "ai/testing.h"
#include "platform/fake/idle.h"
#include "platform/fake/network.h"
#include "platform/power.h"

namespace tovel::local_ai {
namespace {

using namespace testkit;

// One run's local AI and its downloads, nothing installed.
struct StatusRig {
    explicit StatusRig(std::uint64_t memory = 16ull << 30) : machine(memory, 8) {}
    ~StatusRig() {
        downloads.reset();
        ai.reset();
    }
    core::Json status() { return to_json(build_ai_status(*downloads)); }

    test::TempEnv env;
    test::FakeHost host;
    core::Runtime runtime{2, 2};
    settings::SettingsStore store{settings::default_settings()};
    platform::fake::FakeMachine machine;
    platform::fake::FakeNetwork network;
    std::shared_ptr<LocalAi> ai = LocalAi::create({host, runtime, store, machine});
    std::shared_ptr<Downloads> downloads = Downloads::create({ai, network});
};

TEST(AiStatus, ReportsWhatIsOnTheDiskAndWhatIsMissing) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::uint64_t need;
        std::uint64_t bytes;
        bool partial;
        bool ready;
    };
    const CatalogueModel& gemma = default_model();
    const std::uint64_t model = gemma.model_download.size,
                        projector = gemma.projector_download.size;
    const Case cases[] = {
        {"nothing installed", [] {}, 4'373'864'997, 0, false, false},
        {"an archive partial of 10,000,000 bytes",
         [] { sparse_file(part_path(archive_path()), 10'000'000); }, 4'363'864'997, 0, true, false},
        {"a model partial, the server in place",
         [] {
             install_server();
             sparse_file(part_path(model_path(default_model().model_file)), 1'000);
         },
         model + projector - 1'000, 0, true, false},
        {"everything in place",
         [] {
             install_server();
             install_model(default_model());
         },
         0, model + projector, false, true},
        {"the projector one byte short", [] { install_model(default_model(), -1); },
         4'373'864'997 - model, model + projector - 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusRig rig;
        c.prepare();
        const core::Json s = rig.status();
        EXPECT_EQ(s["need"], c.need);
        EXPECT_EQ(s["partial"], c.partial);
        EXPECT_EQ(s["ready"], c.ready);
        // The server's folder counts with the model files.
        EXPECT_EQ(s["bytes"], c.bytes + folder_size(llama_dir()));
        EXPECT_EQ(s["device"], nullptr);
        EXPECT_EQ(s["model"], "Gemma 4 E2B");
    }
}

TEST(AiStatus, IsOneRecordWithItsMembersInOrder) {
    StatusRig rig;
    rig.network.set_metered(true);
    const core::Json s = rig.status();
    std::vector<std::string> keys;
    for (const auto& [key, value] : s.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"supported", "ready", "downloading", "phase", "done",
                                              "total", "error", "running", "loading", "bytes",
                                              "need", "partial", "metered", "enoughMemory",
                                              "memory", "model", "device", "cannotDownload"}));
    EXPECT_EQ(s["supported"], true);
    EXPECT_EQ(s["downloading"], false);
    EXPECT_EQ(s["phase"], "");
    EXPECT_EQ(s["error"], nullptr);
    EXPECT_EQ(s["metered"], true);
    EXPECT_EQ(s["memory"], 16ull << 30);
}

TEST(AiStatus, EnoughMemoryFromSevenAndAHalfGiBOrWhenUnknown) {
    struct Case {
        std::uint64_t memory;
        bool enough;
    };
    for (const Case c : {Case{8'053'063'680, true}, Case{8'053'063'679, false}, Case{0, true}}) {
        SCOPED_TRACE(c.memory);
        StatusRig rig(c.memory);
        EXPECT_EQ(rig.status()["enoughMemory"], c.enough);
        EXPECT_EQ(rig.status()["memory"], c.memory);
    }
}

TEST(AiStatus, RunningWhileAStartHoldsTheLockAndLoadingUntilItAnswers) {
    Rig rig(core::Json{{"load_ms", 400}, {"devices", "  Vulkan0: Radeon RX 7600 (8192 MiB)\n"}});
    platform::fake::FakeNetwork network;
    auto downloads = Downloads::create({rig.ai, network});
    auto status = [&] { return to_json(build_ai_status(*downloads)); };
    EXPECT_EQ(status()["running"], false);

    auto started = rig.ensure_later();
    // The start holds the lock before it says it is loading.
    ASSERT_TRUE(rig.host.wait_for("ai-status", 10s));
    core::Json loading = rig.host.events()[0].payload;
    EXPECT_EQ(loading["loading"], true);
    EXPECT_EQ(loading["running"], true);
    EXPECT_FALSE(rig.ai->loaded_model_id());

    Lease lease = rig.finish(started);
    ASSERT_TRUE(lease) << lease.error();
    EXPECT_EQ(status()["running"], true);
    EXPECT_EQ(status()["loading"], false);
    EXPECT_EQ(status()["device"], "Radeon RX 7600");
    lease->in_use.release();

    run(rig.runtime, nullptr, stop_local_server(*rig.ai));
    EXPECT_EQ(status()["running"], false);
    EXPECT_EQ(rig.host.events().back().payload["running"], false);  // the stop announced it
    downloads.reset();
}

TEST(AiModels, RatesEachModelForThisPC) {
    struct Case {
        const char* name;
        std::uint64_t memory;
        std::string devices;  // none: the server is not installed
        std::vector<std::string> fits;
    };
    const std::string radeon12 = "  Vulkan0: AMD Radeon RX 7700 XT (12288 MiB, 12000 MiB free)\n";
    const Case cases[] = {
        {"15 GiB, no server: nothing known of video memory",
         15ull << 30,
         "",
         {"slow", "slow", "slow", "no"}},
        {"14.5 GiB", (29ull << 30) / 2, "", {"slow", "slow", "no", "no"}},
        {"memory unknown", 0, "", {"slow", "slow", "slow", "slow"}},
        {"a 12 GiB card", 64ull << 30, radeon12, {"good", "good", "good", "slow"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusRig rig(c.memory);
        if (!c.devices.empty()) install_server(core::Json{{"devices", c.devices}});
        const core::Json list = ai_models(*rig.downloads);
        ASSERT_EQ(list.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(list[i]["fit"], c.fits[i]) << list[i]["id"];
    }
}

TEST(AiModels, ListsTheCatalogueWithWhatIsOnTheDiskChosenAndLoaded) {
    Rig rig;  // the server and the default model installed
    platform::fake::FakeNetwork network;
    auto downloads = Downloads::create({rig.ai, network});
    const CatalogueModel& small = row_of("qwen3vl-4b");
    install_model(small);
    sparse_file(part_path(model_path(row_of("qwen3vl-8b").projector_file)), 10);
    rig.set([](settings::Settings& s) { s.aiModel = "qwen3vl-4b"; });
    Lease lease = rig.ensure(small);
    ASSERT_TRUE(lease) << lease.error();

    const core::Json list = ai_models(*downloads);
    ASSERT_EQ(list.size(), 4u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : list[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "tier", "size", "ramGb", "vramGb",
                                              "screen", "downloaded", "partial", "downloading",
                                              "fit", "chosen", "loaded"}));
    EXPECT_EQ(list[1]["id"], "qwen3vl-4b");
    EXPECT_EQ(list[1]["label"], "Qwen3-VL 4B");
    EXPECT_EQ(list[1]["tier"], "medio");
    EXPECT_EQ(list[1]["size"], 2'497'281'664ull + 453'974'304ull);
    EXPECT_EQ(list[1]["ramGb"], 8.0);
    EXPECT_EQ(list[1]["vramGb"], 6.0);
    EXPECT_EQ(list[1]["screen"], true);
    const auto column = [&](const char* key) {
        std::vector<bool> out;
        for (const auto& m : list) out.push_back(m[key].get<bool>());
        return out;
    };
    EXPECT_EQ(column("downloaded"), (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(column("partial"), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(column("downloading"), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(column("chosen"), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(column("loaded"), (std::vector<bool>{false, true, false, false}));
    lease->in_use.release();
    downloads.reset();
}

// A power-supply folder: a laptop on battery, one plugged in, or a desktop.
void power_folder(const fs::path& root, const char* kind) {
    fs::create_directories(root);
    const std::string k = kind;
    if (k == "desktop") return;
    test::write_file(root / "AC" / "type", "Mains\n");
    test::write_file(root / "AC" / "online", k == "battery" ? "0\n" : "1\n");
    test::write_file(root / "BAT0" / "type", "Battery\n");
    test::write_file(root / "BAT0" / "capacity", "80\n");
    test::write_file(root / "BAT0" / "status", k == "battery" ? "Discharging\n" : "Charging\n");
}

TEST(AiQuiet, OnlyWhenInstalledIdleForTwoMinutesNotFullScreenAndNotOnBattery) {
    struct Case {
        const char* name;
        bool installed;
        std::uint32_t now;
        std::optional<std::uint32_t> last_input;
        bool fullscreen;
        const char* power;
        bool quiet;
    };
    const Case cases[] = {
        {"a desktop idle for two minutes", true, 500'000, 380'000, false, "desktop", true},
        {"typed a moment less than two minutes ago", true, 500'000, 380'001, false, "desktop",
         false},
        {"idle across the tick's wrap", true, 0x0001'D4C0, 0xFFFF'0000, false, "desktop", true},
        {"typed just before the wrap", true, 0x0000'0010, 0xFFFF'FFF0, false, "desktop", false},
        {"the last input cannot be told", true, 500'000, std::nullopt, false, "desktop", false},
        {"a full-screen game", true, 500'000, 0, true, "desktop", false},
        {"a laptop on battery", true, 500'000, 0, false, "battery", false},
        {"a laptop plugged in", true, 500'000, 0, false, "mains", true},
        {"not installed", false, 500'000, 0, false, "desktop", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempEnv env;
        if (c.installed) {
            install_server();
            install_model(default_model());
        }
        power_folder(env.root() / "power", c.power);
        auto power = platform::system_power(env.root() / "power");
        platform::fake::FakeIdle idle;
        idle.set(c.now, c.last_input);
        EXPECT_EQ(ai_quiet(idle, *power, c.fullscreen), c.quiet);
    }
}

}  // namespace
}  // namespace tovel::local_ai
