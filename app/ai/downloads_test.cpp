// Downloads against a loopback hub with a catalogue of small files: resume
// and restart, every failure's text and what it leaves on the disk, the
// server's archive unpacked and started, cancelling and removing.
#include "ai/downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <future>
#include <thread>

#include "ai/download_testing.h"
#include "ai/status.h"
#include "core/dispatch.h"
#include "core/log.h"
#include "platform/fake/idle.h"
#include "platform/fake/power.h"
#include "platform/files.h"

namespace tovel::local_ai {
namespace {

using namespace testkit;
namespace files = platform::files;

const std::string kCameOutWrong = "The download came out wrong. Try again.";
const std::string kDidntStart = "The download didn't start. Check the internet and try again.";
const std::string kStopped =
    "The download stopped. It goes on from where it was when you try again.";
const std::string kNoRoom = "There isn't room on the disk for Tovel's AI.";

std::string sha256sum(const fs::path& file) {
    std::string out(64, '\0');
    FILE* p = ::popen(("sha256sum '" + file.string() + "'").c_str(), "r");
    if (!p) return "";
    const std::size_t n = std::fread(out.data(), 1, out.size(), p);
    ::pclose(p);
    out.resize(n);
    return out;
}

std::optional<std::size_t> size_of(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    return static_cast<std::size_t>(fs::file_size(p, ec));
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The phases the events announced; "download" only the first time (the
// progress reports repeat it).
std::vector<std::string> phases(const std::vector<core::Json>& statuses) {
    std::vector<std::string> out;
    for (const core::Json& s : statuses) {
        const std::string phase = s["phase"];
        if (phase != "download" || out.empty()) out.push_back(phase);
    }
    return out;
}

TEST(HashFile, IsTheSha256OfTheWholeFile) {
    test::TempEnv env;
    const fs::path file = env.root() / "f";
    test::write_file(file, "");
    EXPECT_EQ(hash_file(file), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    test::write_file(file, "abc");
    EXPECT_EQ(hash_file(file), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    test::write_file(file, pseudo_random((3u << 20) + 7, 9));  // more than one read
    EXPECT_EQ(hash_file(file), sha256sum(file));
    auto missing = hash_file(env.root() / "none");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

TEST(DownloadFile, ResumesFromThePartialOrStartsAgain) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& bytes)> partial;  // none: no partial file
        Serve serve;
        std::optional<std::string> range;  // the Range header sent; none: no request or no header
        std::size_t requests;
    };
    const Case cases[] = {
        {"a partial download resumes", [](const std::string& b) { return b.substr(0, 100'000); },
         Serve::normal, "bytes=100000-", 1},
        {"a 200 instead of 206 starts from an empty file",
         [](const std::string&) { return pseudo_random(100'000, 77); }, Serve::whole,
         "bytes=100000-", 1},
        {"a partial larger than the file is deleted first",
         [](const std::string& b) { return b + "and more"; }, Serve::normal, std::nullopt, 1},
        {"a partial of the exact size is checked without a request",
         [](const std::string& b) { return b; }, Serve::normal, std::nullopt, 0},
        {"nothing yet", nullptr, Serve::normal, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadRig rig;
        const DownloadFile& file = default_model().model_download;
        const std::string& bytes = rig.files.bytes_of(file);
        const fs::path target = model_path(default_model().model_file);
        fs::create_directories(models_dir());
        if (c.partial) test::write_file(part_path(target), c.partial(bytes));
        rig.hub.set_mode("/m/" + default_model().model_file, c.serve);

        std::uint64_t counter = 5;
        auto done = rig.fetch(file, target, counter);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(test::read_file(target), bytes);
        EXPECT_FALSE(present(part_path(target)));
        EXPECT_EQ(counter, 5 + bytes.size());
        EXPECT_EQ(rig.downloads->progress().done, 5 + bytes.size());
        const auto requests = rig.hub.requests_to("/m/" + default_model().model_file);
        ASSERT_EQ(requests.size(), c.requests);
        if (!requests.empty()) {
            EXPECT_EQ(requests[0].header("Range"), c.range);
        }
    }
}

TEST(DownloadFile, EachFailureHasItsTextAndKeepsOrDropsThePartial) {
    struct Case {
        const char* name;
        std::function<void(DownloadRig&, DownloadFile&)> prepare;
        std::string error;
        std::optional<std::size_t> partial_left;  // none: no partial file afterwards
        std::size_t requests;
    };
    const std::string path = "/m/" + default_model().model_file;
    const Case cases[] = {
        {"wrong bytes", [&](DownloadRig& r, DownloadFile&) { r.hub.set_mode(path, Serve::wrong); },
         kCameOutWrong, std::nullopt, 1},
        {"fewer bytes than the catalogue's size",
         [&](DownloadRig& r, DownloadFile&) { r.hub.put(path, pseudo_random(1'000, 3)); },
         kCameOutWrong, std::nullopt, 1},
        {"more bytes than the catalogue's size",
         [&](DownloadRig& r, DownloadFile& f) {
             r.hub.put(path, pseudo_random(f.size + 100'000, 3));
         },
         kCameOutWrong, std::nullopt, 1},
        {"a partial of the size with other bytes",
         [](DownloadRig&, DownloadFile& f) {
             test::write_file(part_path(model_path(default_model().model_file)),
                              pseudo_random(f.size, 4));
         },
         kCameOutWrong, std::nullopt, 0},
        {"no digest to check against", [](DownloadRig&, DownloadFile& f) { f.sha256.clear(); },
         kCameOutWrong, std::nullopt, 0},
        {"a digest in capitals",
         [](DownloadRig&, DownloadFile& f) {
             for (char& ch : f.sha256)
                 ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         },
         kCameOutWrong, std::nullopt, 0},
        {"a digest one character short", [](DownloadRig&, DownloadFile& f) { f.sha256.pop_back(); },
         kCameOutWrong, std::nullopt, 0},
        {"not found",
         [&](DownloadRig& r, DownloadFile&) { r.hub.set_mode(path, Serve::status, 0, 404); },
         kDidntStart, std::nullopt, 1},
        {"the connection ends in the body",
         [&](DownloadRig& r, DownloadFile&) { r.hub.set_mode(path, Serve::close, 50'000); },
         kStopped, 50'000, 1},
        {"the server stops sending",
         [&](DownloadRig& r, DownloadFile&) { r.hub.set_mode(path, Serve::stall, 50'000); },
         kStopped, 50'000, 1},
        {"the disk refuses the bytes",
         [](DownloadRig&, DownloadFile&) {
             files::inject_fault_for_test(
                 {files::Op::write, ".part", std::make_error_code(std::errc::no_space_on_device)});
         },
         kNoRoom, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadRig rig;
        DownloadFile file = default_model().model_download;
        const fs::path target = model_path(default_model().model_file);
        fs::create_directories(models_dir());
        c.prepare(rig, file);
        std::uint64_t counter = 0;
        auto done = rig.fetch(file, target, counter);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.error);
        EXPECT_FALSE(present(target));
        EXPECT_EQ(size_of(part_path(target)), c.partial_left);
        EXPECT_EQ(rig.hub.requests_to(path).size(), c.requests);
        EXPECT_EQ(counter, 0u);
    }
}

TEST(DownloadFile, AfterAWrongDigestTheNextTryStartsFromTheBeginning) {
    DownloadRig rig;
    const DownloadFile& file = default_model().model_download;
    const std::string path = "/m/" + default_model().model_file;
    const fs::path target = model_path(default_model().model_file);
    fs::create_directories(models_dir());
    rig.hub.set_mode(path, Serve::wrong);
    std::uint64_t counter = 0;
    EXPECT_EQ(rig.fetch(file, target, counter), std::unexpected(kCameOutWrong));
    rig.hub.set_mode(path, Serve::normal);
    ASSERT_TRUE(rig.fetch(file, target, counter));
    const auto requests = rig.hub.requests_to(path);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), std::nullopt);
    EXPECT_EQ(test::read_file(target), rig.files.bytes_of(file));
}

TEST(Download, PutsTheServerAndTheDefaultModelInPlaceAndTheServerStarts) {
    DownloadRig rig;
    ASSERT_TRUE(rig.downloads->download());
    const core::Json end = rig.wait_end();
    const TestCatalogue& cat = rig.files.catalogue;
    const std::uint64_t total =
        cat.archive.size + cat.rows[0].model_download.size + cat.rows[0].projector_download.size;
    EXPECT_EQ(end["ready"], true);
    EXPECT_EQ(end["error"], nullptr);
    EXPECT_EQ(end["phase"], "");
    EXPECT_EQ(end["total"], total);
    EXPECT_EQ(end["done"], total);
    EXPECT_EQ(end["partial"], false);
    EXPECT_EQ(end["need"], 0u);

    // The archive unpacked into the server's folder with the version marker,
    // and nothing of the way there left over.
    const fs::file_status program = fs::symlink_status(server_program_path());
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_NE(program.permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(test::read_file(version_marker_path()), "b12020");
    EXPECT_EQ(test::read_file(llama_dir() / "README.md"), "the server\n");
    for (const fs::path& gone : {archive_path(), part_path(archive_path()), llama_new_dir()})
        EXPECT_FALSE(present(gone)) << gone;
    EXPECT_TRUE(model_files_complete(default_model()));
    EXPECT_FALSE(present(model_path(cat.rows[1].model_file)));
    EXPECT_EQ(log_lines_with("local ai: downloaded and checked").size(), 1u);

    // Every file once, from its start.
    EXPECT_EQ(rig.hub.request_count(), 3u);
    for (const auto& r : rig.hub.requests_to("/llama.zip"))
        EXPECT_EQ(r.header("Range"), std::nullopt);

    // The phases in order: the archive checked and unpacked, then each model file checked.
    const auto statuses = rig.statuses();
    EXPECT_EQ(phases(statuses),
              (std::vector<std::string>{"download", "verify", "extract", "verify", "verify", ""}));
    for (std::size_t i = 0; i + 1 < statuses.size(); ++i)
        EXPECT_EQ(statuses[i]["downloading"], true) << i;
    EXPECT_EQ(statuses.front()["total"], total);
    EXPECT_EQ(statuses.front()["done"], 0u);

    // What was downloaded runs.
    auto lease = run(rig.runtime, nullptr,
                     ensure_local_server(*rig.ai, rig.store.snapshot(), default_model()), 60s);
    ASSERT_TRUE(lease) << lease.error();
    auto answer = run(rig.runtime, nullptr,
                      local_ai_post(*rig.ai, 5s, lease->connection, "/v1/chat/completions",
                                    {{"messages", core::Json::array()}}));
    EXPECT_TRUE(answer) << answer.error();
    lease->in_use.release();
    run(rig.runtime, nullptr, stop_local_server(*rig.ai));
}

TEST(DownloadModel, FetchesTheServerWhenMissingAndThatModelOnly) {
    DownloadRig rig;
    const TestCatalogue& cat = rig.files.catalogue;
    const CatalogueModel& small = cat.rows[1];
    test::write_file(part_path(model_path(small.model_file)),
                     rig.files.bytes_of(small.model_download).substr(0, 1'000));
    ASSERT_TRUE(rig.downloads->download_model(small.id));
    EXPECT_EQ(rig.downloads->downloading_model_id(), small.id);
    const core::Json end = rig.wait_end();
    EXPECT_EQ(end["error"], nullptr);
    EXPECT_EQ(rig.statuses().front()["total"],
              cat.archive.size + small.model_download.size - 1'000 + small.projector_download.size);
    EXPECT_TRUE(model_files_complete(small));
    EXPECT_TRUE(llama_server_ready());
    EXPECT_FALSE(default_model_present());
    EXPECT_EQ(end["ready"], false);
    EXPECT_EQ(rig.downloads->downloading_model_id(), std::nullopt);
    EXPECT_EQ(log_lines_with("local ai: qwen3vl-4b downloaded and checked").size(), 1u);
}

TEST(DownloadModel, RefusesWhatThisPCCannotHoldAndWhatIsNotInTheCatalogue) {
    struct Case {
        const char* name;
        std::uint64_t memory;
        std::optional<std::string> model;  // none: the default setup
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"the 30B model on 16 GiB", 16ull << 30, "qwen3vl-30b-a3b",
         "This PC doesn't have the memory this model needs."},
        {"the 8B model on 15 GiB", 15ull << 30, "qwen3vl-8b", std::nullopt},
        {"an id not in the catalogue", 16ull << 30, "Gemma4-e2b", "unknown model Gemma4-e2b"},
        {"the default setup below 7.5 GiB", 8'053'063'679, std::nullopt,
         "Tovel's AI needs a PC with 8 GB of memory or more."},
        {"the default setup at 7.5 GiB", 8'053'063'680, std::nullopt, std::nullopt},
        {"memory unknown", 0, "qwen3vl-30b-a3b", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadRig rig(c.memory);
        auto started =
            c.model ? rig.downloads->download_model(*c.model) : rig.downloads->download();
        if (c.error) {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error(), *c.error);
            EXPECT_FALSE(rig.downloads->downloading());
            EXPECT_TRUE(rig.statuses().empty());
        } else {
            ASSERT_TRUE(started) << started.error();
            EXPECT_EQ(rig.wait_end()["error"], nullptr);
        }
    }
}

// A catalogue without digests (this build's own): nothing fetched could be
// kept, so no download starts and the status says where the files go by hand.
TEST(Download, WithoutDigestsNothingStartsAndTheStatusSaysWhereTheFilesGo) {
    DownloadRig rig;
    const std::string said =
        "This build of Tovel can't download its AI. To use it, put "
        "llama-server in " +
        llama_dir().string() + " and the model files in " + models_dir().string() + ".";
    EXPECT_EQ(build_ai_status(*rig.downloads).cannot_download, std::nullopt);
    for (auto* file : {&rig.files.catalogue.archive, &rig.files.catalogue.rows[0].model_download,
                       &rig.files.catalogue.rows[1].model_download})
        file->sha256.clear();
    EXPECT_EQ(build_ai_status(*rig.downloads).cannot_download, said);
    EXPECT_EQ(rig.downloads->download(), std::unexpected(said));
    EXPECT_EQ(rig.downloads->download_model("qwen3vl-4b"), std::unexpected(said));
    EXPECT_FALSE(rig.downloads->downloading());
    EXPECT_EQ(rig.hub.request_count(), 0u);
    // Once the files are in place, there is nothing to say.
    install_server();
    install_model(default_model());
    EXPECT_EQ(to_json(build_ai_status(*rig.downloads))["cannotDownload"], nullptr);
}

TEST(Download, OneAtATimeAndACancelKeepsThePartialWithoutAnError) {
    DownloadRig rig;
    install_server();
    const CatalogueModel& gemma = default_model();
    rig.hub.set_mode("/m/" + gemma.model_file, Serve::hold, 100'000);
    ASSERT_TRUE(rig.downloads->download());
    ASSERT_TRUE(rig.hub.wait_holding());

    // A second click changes nothing; another model must wait.
    const std::size_t events = rig.event_count();
    const DownloadProgress before = rig.downloads->progress();
    EXPECT_TRUE(rig.downloads->download());
    EXPECT_EQ(rig.event_count(), events);
    EXPECT_EQ(rig.downloads->progress().total, before.total);
    EXPECT_EQ(rig.downloads->download_model("qwen3vl-4b"),
              std::unexpected(std::string("Another download is under way. Wait for it to end.")));
    EXPECT_EQ(rig.downloads->downloading_model_id(), std::nullopt);

    rig.downloads->cancel();
    rig.hub.release();
    const core::Json end = rig.wait_end();
    EXPECT_EQ(end["error"], nullptr);
    EXPECT_EQ(end["phase"], "");
    EXPECT_EQ(end["partial"], true);
    EXPECT_TRUE(present(part_path(model_path(gemma.model_file))));
    EXPECT_FALSE(present(model_path(gemma.model_file)));
    EXPECT_TRUE(log_lines_with("download stopped").empty());
    EXPECT_EQ(rig.hub.request_count(), 1u);
}

TEST(Download, AFailureIsShownAndLoggedUntilTheNextDownloadBegins) {
    DownloadRig rig;
    install_server();
    rig.hub.set_mode("/m/" + default_model().projector_file, Serve::status, 0, 503);
    ASSERT_TRUE(rig.downloads->download());
    const core::Json end = rig.wait_end();
    EXPECT_EQ(end["error"], kDidntStart);
    EXPECT_EQ(end["downloading"], false);
    EXPECT_EQ(log_lines_with("local ai: download stopped: " + kDidntStart).size(), 1u);
    // The model file that came before stays.
    EXPECT_TRUE(present(model_path(default_model().model_file)));

    rig.hub.set_mode("/m/" + default_model().projector_file, Serve::normal);
    const std::size_t from = rig.event_count();
    ASSERT_TRUE(rig.downloads->download());
    EXPECT_EQ(rig.host.events()[from].payload["error"], nullptr);
    EXPECT_EQ(rig.wait_end(from)["error"], nullptr);
    EXPECT_EQ(rig.hub.requests_to("/m/" + default_model().model_file).size(),
              1u);  // not fetched again
}

TEST(ServerArchive, IsRefusedUnlessTheServerLiesAtTheTopAndRuns) {
    struct Case {
        const char* name;
        std::vector<ZipMember> members;
    };
    const Case cases[] = {
        {"the program in a folder", {{"bin/llama-server", "#!/bin/sh\n", true}}},
        {"the program without its run bit", {{"llama-server", "#!/bin/sh\n", false}}},
        {"a member that climbs out",
         {{"llama-server", "#!/bin/sh\n", true}, {"../escaped", "out\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadRig rig;
        rig.files.set_archive(rig.hub, rig.env.root() / "scratch",
                              make_zip(rig.env.root(), c.members));
        // An older server's folder, not ready for this build.
        test::write_file(llama_dir() / "VERSION", "b11000");
        test::write_file(llama_dir() / "old.txt", "kept");
        ASSERT_TRUE(rig.downloads->download());
        EXPECT_EQ(rig.wait_end()["error"], kCameOutWrong);
        EXPECT_EQ(test::list_dir(llama_dir()), (std::vector<std::string>{"VERSION", "old.txt"}));
        EXPECT_FALSE(present(llama_new_dir()));
        EXPECT_FALSE(present(local_ai_dir() / "escaped"));
        EXPECT_FALSE(present(rig.env.root() / "escaped"));
        EXPECT_FALSE(present(model_path(default_model().model_file)));
    }
}

TEST(ServerArchive, UnpacksWithoutSpecialBitsOrLinksThatLeaveTheFolder) {
    DownloadRig rig;
    rig.files.set_archive(rig.hub, rig.env.root() / "scratch",
                          make_zip(rig.env.root(), {{"llama-server", stand_in_program(), true},
                                                    {"helper", "#!/bin/sh\n", true, fs::perms(04755)},
                                                    {"group-tool", "#!/bin/sh\n", true, fs::perms(02755)},
                                                    {"passwd", "", false, std::nullopt, "/etc/passwd"},
                                                    {"up", "", false, std::nullopt, "../../.."},
                                                    {"server", "", false, std::nullopt, "llama-server"}}));
    ASSERT_TRUE(rig.downloads->download());
    const core::Json end = rig.wait_end();
    EXPECT_EQ(end["error"], nullptr) << end.dump();
    EXPECT_EQ(end["ready"], true);
    const fs::perms special = fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit;
    for (const char* name : {"llama-server", "helper", "group-tool"}) {
        const auto st = fs::symlink_status(llama_dir() / name);
        EXPECT_TRUE(fs::is_regular_file(st)) << name;
        EXPECT_EQ(st.permissions() & special, fs::perms::none) << name;
        struct stat raw {};
        ASSERT_EQ(::lstat((llama_dir() / name).c_str(), &raw), 0);
        EXPECT_EQ(raw.st_uid, ::geteuid()) << name;
    }
    EXPECT_FALSE(present(llama_dir() / "passwd"));
    EXPECT_FALSE(present(llama_dir() / "up"));
    EXPECT_TRUE(fs::is_symlink(llama_dir() / "server")) << "a link inside the folder stays";
}

TEST(Remove, TakesTheDefaultSetupAndLeavesTheOtherModels) {
    DownloadRig rig;
    ASSERT_TRUE(rig.downloads->download());
    ASSERT_EQ(rig.wait_end()["ready"], true);
    const CatalogueModel& other = rig.files.catalogue.rows[2];
    test::write_file(model_path(other.model_file), "x");
    test::write_file(part_path(model_path(default_model().projector_file)), "x");
    test::write_file(part_path(archive_path()), "x");
    test::write_file(cache_dir() / slot_file_name(), "x");
    test::write_file(server_log_path(), "log");

    const std::size_t from = rig.event_count();
    run(rig.runtime, nullptr, rig.downloads->remove());
    EXPECT_EQ(test::list_dir(local_ai_dir()),
              (std::vector<std::string>{"modelos", "servidor.log"}));
    EXPECT_EQ(test::list_dir(models_dir()), (std::vector<std::string>{other.model_file}));
    const DownloadProgress p = rig.downloads->progress();
    EXPECT_EQ(p.error, std::nullopt);
    EXPECT_EQ(p.phase, "");
    EXPECT_EQ(p.done, 0u);
    EXPECT_EQ(p.total, 0u);
    EXPECT_EQ(log_lines_with("local ai: removed").size(), 1u);
    const auto after = rig.host.events();
    ASSERT_GT(after.size(), from);
    EXPECT_EQ(after.back().payload["ready"], false);
    EXPECT_EQ(after.back().payload["total"], 0u);
}

TEST(RemoveModel, OfTheChosenModelFallsBackToTheDefaultAndStopsItsServer) {
    DownloadRig rig;
    install_server();
    const CatalogueModel& small = rig.files.catalogue.rows[1];
    for (const auto* file : {&small.model_download, &small.projector_download})
        test::write_file(
            model_path(file == &small.model_download ? small.model_file : small.projector_file),
            rig.files.bytes_of(*file));
    test::write_file(part_path(model_path(small.model_file)), "x");
    const auto change = rig.store.change([](settings::Settings& s) { s.aiModel = "qwen3vl-4b"; });
    ASSERT_FALSE(rig.store.write(change));

    auto lease =
        run(rig.runtime, nullptr, ensure_local_server(*rig.ai, rig.store.snapshot(), small), 60s);
    ASSERT_TRUE(lease) << lease.error();
    lease->in_use.release();
    const long pid = server_starts().back()["pid"].get<long>();
    ASSERT_EQ(rig.ai->loaded_model_id(), small.id);

    auto removed = run(rig.runtime, nullptr, rig.downloads->remove_model(small.id));
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(test::list_dir(models_dir()), std::vector<std::string>{});
    EXPECT_EQ(rig.ai->loaded_model_id(), std::nullopt);
    EXPECT_FALSE(process_alive(pid));
    EXPECT_EQ(rig.store.snapshot().aiModel, "gemma4-e2b");
    EXPECT_EQ(core::parse_json(test::read_file(core::settings_path()))->at("aiModel"),
              "gemma4-e2b");
    EXPECT_EQ(log_lines_with("local ai: qwen3vl-4b removed").size(), 1u);
    EXPECT_TRUE(llama_server_ready());  // the server program stays
    EXPECT_EQ(rig.host.events().back().payload["running"], false);

    EXPECT_EQ(run(rig.runtime, nullptr, rig.downloads->remove_model("nope")),
              std::unexpected(std::string("unknown model nope")));
}

TEST(RemoveModel, OfTheDefaultModelIsTheWholeRemoval) {
    DownloadRig rig;
    ASSERT_TRUE(rig.downloads->download());
    ASSERT_EQ(rig.wait_end()["ready"], true);
    auto removed = run(rig.runtime, nullptr, rig.downloads->remove_model("gemma4-e2b"));
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(present(llama_dir()));
    EXPECT_FALSE(present(model_path(default_model().model_file)));
    EXPECT_EQ(log_lines_with("local ai: removed").size(), 1u);
    EXPECT_EQ(rig.store.snapshot().aiModel, "gemma4-e2b");
}

// A system that cannot delete a file another program holds open (as the one
// the local AI was first built for) leaves the partial download in place at
// a removal; the task must still give up the file. Here the removal comes
// after the last bytes, before the end of the body.
TEST(Remove, DuringTheLastPieceLeavesNoModelBehind) {
    DownloadRig rig;
    install_server();
    const CatalogueModel& gemma = default_model();
    rig.hub.set_mode("/m/" + gemma.model_file, Serve::hold_end);
    ASSERT_TRUE(rig.downloads->download());
    ASSERT_TRUE(rig.hub.wait_holding());
    // Every byte written: the task waits for the end of the body.
    const fs::path part = part_path(model_path(gemma.model_file));
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (size_of(part) != gemma.model_download.size && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(size_of(part), gemma.model_download.size);
    files::inject_fault_for_test(
        {files::Op::remove, ".part", std::make_error_code(std::errc::device_or_resource_busy)});
    run(rig.runtime, nullptr, rig.downloads->remove());
    rig.hub.release();
    const core::Json end = rig.wait_end();
    EXPECT_EQ(end["error"], nullptr);
    EXPECT_FALSE(present(model_path(gemma.model_file)));
    for (const core::Json& s : rig.statuses()) EXPECT_NE(s["phase"], "verify");
}

TEST(Remove, DuringTheCheckLeavesNoModelBehind) {
    DownloadRig rig;
    install_server();
    const CatalogueModel& gemma = default_model();
    rig.hash = [&](const fs::path& p) {
        files::inject_fault_for_test(
            {files::Op::remove, ".part", std::make_error_code(std::errc::device_or_resource_busy)});
        run(rig.runtime, nullptr, rig.downloads->remove());
        return hash_file(p);
    };
    ASSERT_TRUE(rig.downloads->download());
    EXPECT_EQ(rig.wait_end()["error"], nullptr);
    EXPECT_FALSE(present(model_path(gemma.model_file)));
    EXPECT_TRUE(present(part_path(model_path(gemma.model_file))));
}

}  // namespace
}  // namespace tovel::local_ai

namespace tovel::local_ai {
namespace {

TEST(AiCommands, AnswerWithValuesOrErrorTextsWhereverTheyRun) {
    DownloadRig rig;
    platform::fake::FakeIdle idle;
    platform::fake::FakePower power;
    std::atomic<bool> fullscreen{false};
    core::Dispatcher dispatcher(command_rows({rig.downloads, idle, power, fullscreen}),
                                rig.runtime);
    auto call = [&](std::string name, core::Json args = core::Json::object()) {
        auto done = std::make_shared<std::promise<core::Reply>>();
        core::Invocation inv;
        inv.command = std::move(name);
        inv.args = std::move(args);
        EXPECT_TRUE(dispatcher.dispatch_command(
            std::move(inv), [done](core::Reply r) { done->set_value(std::move(r)); }));
        auto answer = done->get_future();
        EXPECT_EQ(answer.wait_for(30s), std::future_status::ready);
        return answer.get();
    };
    EXPECT_EQ(call("ai_status")->at("supported"), true);
    EXPECT_EQ(call("ai_models")->size(), 4u);
    EXPECT_EQ(call("ai_quiet"), core::Json(false));
    EXPECT_EQ(call("ai_cancel"), core::Json(nullptr));
    EXPECT_EQ(call("ai_download_model", {{"id", "qwen3vl-30b-a3b"}}),
              std::unexpected(std::string("This PC doesn't have the memory this model needs.")));
    EXPECT_EQ(call("ai_download_model"),
              std::unexpected(core::missing_arg_error("ai_download_model", "id")));
    EXPECT_EQ(call("ai_remove_model", {{"id", "nope"}}),
              std::unexpected(std::string("unknown model nope")));
    EXPECT_EQ(call("ai_remove"), core::Json(nullptr));
    EXPECT_EQ(log_lines_with("local ai: removed").size(), 1u);
    // The texts go through the lookup.
    core::set_english_ui(false);
    EXPECT_EQ(call("ai_download_model", {{"id", "qwen3vl-30b-a3b"}}),
              std::unexpected(std::string("Este PC não tem a memória que esse modelo precisa.")));
}

}  // namespace
}  // namespace tovel::local_ai
