// The catalogue, the local AI folder's tests and the device listing.
#include "ai/local_ai.h"

#include <gtest/gtest.h>

#include <future>

#include "ai/testing.h"
#include "core/runtime.h"
#include "platform/fake/machine.h"
#include "settings/store.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace tovel::local_ai {
namespace {

using namespace testkit;

TEST(LocalAiCatalogue, HoldsTheFourModelsInOrder) {
    struct Row {
        const char *id, *name, *tier, *model, *projector;
        double ram, vram;
        std::uint64_t model_bytes, projector_bytes;
        bool screen, thousandths;
        const char* repository;
    };
    const Row expected[] = {
        {"gemma4-e2b", "Gemma 4 E2B", "leve", "gemma-4-E2B_q4_0-it.gguf", "gemma-4-E2B-it-mmproj.gguf", 8, 4,
         3'349'516'256, 986'833'664, false, false, "/google/gemma-4-E2B-it-qat-q4_0-gguf"},
        {"qwen3vl-4b", "Qwen3-VL 4B", "medio", "Qwen3VL-4B-Instruct-Q4_K_M.gguf",
         "mmproj-Qwen3VL-4B-Instruct-Q8_0.gguf", 8, 6, 2'497'281'664, 453'974'304, true, true,
         "/Qwen/Qwen3-VL-4B-Instruct-GGUF"},
        {"qwen3vl-8b", "Qwen3-VL 8B", "forte", "Qwen3VL-8B-Instruct-Q4_K_M.gguf",
         "mmproj-Qwen3VL-8B-Instruct-Q8_0.gguf", 16, 8, 5'027'784'800, 752'289'728, true, true,
         "/Qwen/Qwen3-VL-8B-Instruct-GGUF"},
        {"qwen3vl-30b-a3b", "Qwen3-VL 30B-A3B", "muito_forte", "Qwen3VL-30B-A3B-Instruct-Q4_K_M.gguf",
         "mmproj-Qwen3VL-30B-A3B-Instruct-Q8_0.gguf", 32, 24, 18'556'687'168, 712'148'928, true, true,
         "/Qwen/Qwen3-VL-30B-A3B-Instruct-GGUF"},
    };
    ASSERT_EQ(catalogue().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Row& e = expected[i];
        const CatalogueModel& r = catalogue()[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(r.id, e.id);
        EXPECT_EQ(r.name, e.name);
        EXPECT_EQ(r.tier, e.tier);
        EXPECT_EQ(r.model_file, e.model);
        EXPECT_EQ(r.projector_file, e.projector);
        EXPECT_EQ(r.ram_gb, e.ram);
        EXPECT_EQ(r.vram_gb, e.vram);
        EXPECT_EQ(r.model_download.size, e.model_bytes);
        EXPECT_EQ(r.projector_download.size, e.projector_bytes);
        EXPECT_EQ(r.screen, e.screen);
        EXPECT_EQ(r.thousandth_coords, e.thousandths);
        EXPECT_EQ(r.model_download.url, "https://" + std::string(e.repository) + "/resolve/main/" + e.model);
        EXPECT_EQ(r.projector_download.url, "https://" + std::string(e.repository) + "/resolve/main/" + e.projector);
    }
    EXPECT_EQ(&default_model(), &catalogue()[0]);
    EXPECT_EQ(server_archive().url,
              "https:///ggml-org/llama.cpp/releases/download/b12020/llama-b12020-bin-ubuntu-vulkan-x64.zip");
    EXPECT_EQ(server_archive().size, 37'515'077u);
}

TEST(LocalAiFiles, KeepTheirPlacesInTheLocalAiFolder) {
    test::TempEnv env;
    const fs::path ia = env.localappdata() / "br.haldenvoss.tovel" / "ia";
    EXPECT_EQ(local_ai_dir(), ia);
    EXPECT_EQ(model_path("a.gguf"), ia / "modelos" / "a.gguf");
    EXPECT_EQ(part_path(ia / "modelos" / "a.gguf"), ia / "modelos" / "a.gguf.part");
    EXPECT_EQ(server_program_path(), ia / "llama" / "llama-server");
    EXPECT_EQ(version_marker_path(), ia / "llama" / "VERSION");
    EXPECT_EQ(llama_new_dir(), ia / "llama.new");
    EXPECT_EQ(archive_path(), ia / "llama-b12020.zip");
    EXPECT_EQ(cache_dir() / slot_file_name(), ia / "cache" / "comandos-b12020.bin");
    EXPECT_EQ(server_log_path(), ia / "servidor.log");
}

TEST(LocalAiFiles, CatalogueModelFallsBackUnlessTheFilesAreExact) {
    test::TempEnv env;
    const CatalogueModel& big = *find_catalogue_model("qwen3vl-8b");
    struct Case {
        const char* name;
        std::string id;
        std::optional<std::int64_t> projector_delta;  // none: not installed
        const char* expected;
    };
    const Case cases[] = {
        {"projector one byte short", "qwen3vl-8b", -1, "gemma4-e2b"},
        {"projector one byte long", "qwen3vl-8b", 1, "gemma4-e2b"},
        {"exact sizes", "qwen3vl-8b", 0, "qwen3vl-8b"},
        {"not installed", "qwen3vl-8b", std::nullopt, "gemma4-e2b"},
        {"empty id", "", 0, "gemma4-e2b"},
        {"letter case differs", "Qwen3VL-8B", 0, "gemma4-e2b"},
        {"unknown id", "qwen3vl-9b", 0, "gemma4-e2b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(models_dir());
        if (c.projector_delta) install_model(big, *c.projector_delta);
        EXPECT_EQ(catalogue_model(c.id).id, c.expected);
    }
    EXPECT_EQ(find_catalogue_model("Qwen3VL-8B"), nullptr);
    fs::remove_all(models_dir());
    EXPECT_FALSE(default_model_present());
    install_model(default_model());
    EXPECT_TRUE(default_model_present());
}

TEST(LocalAiFiles, ServerIsReadyOnlyAsARegularFileWithTheBuildsMarker) {
    struct Case {
        const char* name;
        const char* program;  // "file", "link", "folder" or "none"
        std::optional<std::string> marker;
        bool ready;
    };
    const Case cases[] = {
        {"marker with a line break", "file", "b12020\n", true},
        {"marker with blanks", "file", "  b12020 \r\n", true},
        {"another build", "file", "b12019", false},
        {"build as a prefix", "file", "b120200", false},
        {"no marker", "file", std::nullopt, false},
        {"no program", "none", "b12020", false},
        {"program is a link", "link", "b12020", false},
        {"program is a folder", "folder", "b12020", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempEnv env;
        fs::create_directories(llama_dir());
        const std::string kind = c.program;
        if (kind == "file" || kind == "link") test::write_file(env.root() / "real", "#!/bin/sh\n");
        if (kind == "file") fs::copy_file(env.root() / "real", server_program_path());
        if (kind == "link") fs::create_symlink(env.root() / "real", server_program_path());
        if (kind == "folder") fs::create_directories(server_program_path());
        if (c.marker) test::write_file(version_marker_path(), *c.marker);
        EXPECT_EQ(llama_server_ready(), c.ready);
    }
}

TEST(LocalAiFiles, RemainingBytesCountWhatThePartialFileLacks) {
    test::TempEnv env;
    const fs::path file = model_path("m.gguf");
    constexpr std::uint64_t kSize = 5'000;
    struct Case {
        const char* name;
        std::optional<std::uint64_t> file_bytes, part_bytes;
        std::uint64_t remaining;
    };
    const Case cases[] = {
        {"nothing yet", std::nullopt, std::nullopt, kSize},
        {"a partial download", std::nullopt, 1'000, kSize - 1'000},
        {"a partial download larger than the file", std::nullopt, kSize + 1, 0},
        {"complete", kSize, std::nullopt, 0},
        {"complete beside a stale partial file", kSize, 3'000, 0},
        {"wrong size counts the partial file alone", kSize - 10, 1'000, kSize - 1'000},
        {"wrong size without a partial file", kSize + 10, std::nullopt, kSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(models_dir());
        if (c.file_bytes) sparse_file(file, *c.file_bytes);
        if (c.part_bytes) sparse_file(part_path(file), *c.part_bytes);
        EXPECT_EQ(remaining_bytes(kSize, file), c.remaining);
    }
}

TEST(LocalAiFiles, DefaultSetupBytesAddTheArchiveUntilTheServerIsReady) {
    test::TempEnv env;
    const CatalogueModel& first = default_model();
    const std::uint64_t models = first.model_download.size + first.projector_download.size;
    EXPECT_EQ(default_setup_bytes(), server_archive().size + models);
    sparse_file(part_path(archive_path()), 15'077);
    sparse_file(part_path(model_path(first.model_file)), 1'000);
    EXPECT_EQ(default_setup_bytes(), server_archive().size - 15'077 + models - 1'000);
    install_server();
    EXPECT_EQ(default_setup_bytes(), models - 1'000);
    install_model(first);
    EXPECT_EQ(default_setup_bytes(), 0u);
}

TEST(LocalAiFiles, FolderSizeCountsFilesBelowAndNotThroughLinks) {
    test::TempEnv env;
    const fs::path root = env.root() / "llama";
    test::write_file(root / "a.bin", std::string(100, 'a'));
    test::write_file(root / "sub" / "b.bin", std::string(20, 'b'));
    test::write_file(root / "sub" / "deeper" / "c.bin", std::string(3, 'c'));
    test::write_file(env.root() / "elsewhere" / "big.bin", std::string(5'000, 'x'));
    fs::create_directory_symlink(env.root() / "elsewhere", root / "linked");
    fs::create_symlink(env.root() / "elsewhere" / "big.bin", root / "big-link.bin");
    EXPECT_EQ(folder_size(root), 123u);
    EXPECT_EQ(folder_size(env.root() / "missing"), 0u);
}

TEST(LocalAiDevice, ChoosesTheDiscreteCardElseTheFirstDevice) {
    const std::string heading = "ggml_vulkan: Found 2 Vulkan devices:\nAvailable devices:\n";
    const std::string intel = "  Vulkan0: Intel(R) UHD Graphics 770 (8192 MiB, 7000 MiB free)\n";
    const std::string geforce = "  Vulkan1: NVIDIA GeForce RTX 4070 (12288 MiB, 11000 MiB free)\n";
    struct Case {
        const char* name;
        std::string listing;
        std::optional<VideoDevice> chosen;
    };
    const Case cases[] = {
        {"integrated then GeForce", heading + intel + geforce,
         VideoDevice{"Vulkan1", "NVIDIA GeForce RTX 4070", 12'288}},
        {"integrated alone", heading + intel, VideoDevice{"Vulkan0", "Intel(R) UHD Graphics 770", 8'192}},
        {"Radeon RX after an unknown card", "Vulkan0: Some Card (512 MiB)\nVulkan1: AMD Radeon RX 7600 (8176 MiB)\n",
         VideoDevice{"Vulkan1", "AMD Radeon RX 7600", 8'176}},
        {"Arc(TM) A matched in lower case", "Vulkan0: llvmpipe (1024 MiB)\nVulkan2: Intel(R) Arc(TM) A770 (16032 MiB)",
         VideoDevice{"Vulkan2", "Intel(R) Arc(TM) A770", 16'032}},
        {"a leading plus", "Vulkan0: Card (+2048 MiB)\n", VideoDevice{"Vulkan0", "Card", 2'048}},
        {"no figure", "Vulkan0: Card (unknown memory)\n", VideoDevice{"Vulkan0", "Card", std::nullopt}},
        {"no parenthesis", "Vulkan0: Bare Card  \n", VideoDevice{"Vulkan0", "Bare Card", std::nullopt}},
        {"no MiB: the whole rest is the figure", "Vulkan0: Card (4096)\n", VideoDevice{"Vulkan0", "Card", std::nullopt}},
        {"no MiB, a bare figure", "Vulkan0: Card ( 4096 \n", VideoDevice{"Vulkan0", "Card", 4'096}},
        {"headings only", heading, std::nullopt},
        {"no Vulkan line", "Available devices:\n  CPU: AMD Ryzen (32000 MiB)\n", std::nullopt},
        {"spaced id or another prefix", "Vulkan 0: Card (1 MiB)\nGPU0: Card (1 MiB)\nVulkan0 Card\n", std::nullopt},
        {"the shortest id", "Vulkan: Card (1 MiB)\n", VideoDevice{"Vulkan", "Card", 1}},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = choose_video_device(c.listing);
        ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
        if (!chosen) continue;
        EXPECT_EQ(chosen->id, c.chosen->id);
        EXPECT_EQ(chosen->name, c.chosen->name);
        EXPECT_EQ(chosen->memory_mib, c.chosen->memory_mib);
    }
}

TEST(LocalAiDevice, ProbeRunsTheServerOnceAndReadsBothOutputs) {
    test::TempEnv env;
    install_server({{"devices", "Available devices:\n  Vulkan0: Intel(R) UHD (8192 MiB)\n"},
                    {"devices_stderr", "  Vulkan1: NVIDIA GeForce GTX 1650 (4096 MiB)\n"}});
    test::FakeHost host;
    core::Runtime runtime(2, 2);
    settings::SettingsStore store(settings::default_settings());
    platform::fake::FakeMachine machine(16ull << 30, 8);
    auto ai = LocalAi::create({host, runtime, store, machine});
    EXPECT_FALSE(ai->probed_video_device());
    const auto first = ai->probe_video_device();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, "Vulkan1");
    EXPECT_EQ(first->memory_mib, 4'096u);
    set_control({{"devices", "Vulkan0: Other (1 MiB)\n"}});
    EXPECT_EQ(ai->probe_video_device()->id, "Vulkan1");  // the outcome stays for the run
    EXPECT_EQ(ai->probed_video_device()->id, "Vulkan1");
    EXPECT_EQ(records("argv.jsonl").size(), 1u);
    EXPECT_EQ(records("argv.jsonl")[0]["args"], core::Json::array({"--list-devices"}));
    EXPECT_EQ(ai->total_memory(), 16ull << 30);
}

TEST(LocalAiServer, ThreadCountFollowsThePerformanceSetting) {
    struct Case {
        const char* performance;
        unsigned processors, threads;
    };
    const Case cases[] = {
        {"light", 8, 2},  {"balanced", 8, 4}, {"", 8, 4},      {"max", 8, 8},     {"turbo", 8, 4},
        {"light", 2, 2},  {"balanced", 2, 2}, {"max", 2, 2},   {"light", 16, 4},  {"light", 12, 3},
        {"balanced", 0, 2}, {"max", 0, 4},    {"max", 1, 1},   {"balanced", 6, 3}, {"Max", 8, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.performance) + " on " + std::to_string(c.processors));
        EXPECT_EQ(thread_count(c.performance, c.processors), c.threads);
    }
}

// The waits a wake ends early, on the program's clock and on the tests' own.
TEST(ClockWait, AWakeEndsTheWaitOrTheNextOne) {
    using namespace std::chrono_literals;
    core::Runtime runtime{2, 1};
    auto manual = std::make_shared<ManualClock>();
    const std::shared_ptr<Clock> clocks[] = {steady_clock(), manual};
    for (const auto& clock : clocks) {
        SCOPED_TRACE(clock == manual ? "virtual clock" : "steady clock");
        const bool is_manual = clock == manual;
        WakeSignal wake;
        // Nothing raised: the time passes (the virtual clock moved on by hand).
        auto elapsed = spawn(runtime, clock->wait(30ms, wake));
        if (is_manual) {
            ASSERT_TRUE(manual->wait_sleeper_at(manual->now_ms() + 30, 5s));
            manual->advance(30ms);
        }
        ASSERT_EQ(elapsed.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(elapsed.get(), WaitEnd::elapsed);
        // Raised while nobody waits, twice: the next wait ends at once, the one after does not.
        wake.raise();
        wake.raise();
        EXPECT_EQ(run(runtime, nullptr, clock->wait(3600s, wake), 5s), WaitEnd::woken);
        auto later = spawn(runtime, clock->wait(3600s, wake));
        EXPECT_EQ(later.wait_for(100ms), std::future_status::timeout);
        // Raised during the wait: it ends long before its time, and no sleeper stays behind.
        wake.raise();
        ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(later.get(), WaitEnd::woken);
        if (is_manual) {
            EXPECT_FALSE(manual->has_sleeper_at(manual->now_ms() + 3'600'000));
        }
        EXPECT_FALSE(wake.take());
    }
    manual->drop_sleepers();
}

TEST(ClockWait, AWakeAfterTheTimeStaysForTheNextWait) {
    using namespace std::chrono_literals;
    core::Runtime runtime{2, 1};
    auto clock = std::make_shared<ManualClock>();
    WakeSignal wake;
    auto first = spawn(runtime, clock->wait(10ms, wake));
    ASSERT_TRUE(clock->wait_sleeper_at(10, 5s));
    clock->advance(10ms);
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(first.get(), WaitEnd::elapsed);
    // The ended wait's waiter may still be kept: the wake must not vanish into it.
    wake.raise();
    EXPECT_EQ(run(runtime, nullptr, clock->wait(3600s, wake), 5s), WaitEnd::woken);
}

}  // namespace
}  // namespace tovel::local_ai
