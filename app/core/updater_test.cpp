#include "core/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "core/dispatch.h"
#include "core/http.h"
#include "core/log.h"
#include "core/runtime.h"
#include "platform/launch.h"
#include "support/fake_host.h"
#include "support/loopback_server.h"
#include "support/minisign.h"
#include "support/temp_env.h"

namespace tovel::core::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpAnswer;
using test::LoopbackServer;
using Lines = std::vector<std::string>;

constexpr auto kDeadline = 30s;
constexpr std::string_view kRunning = "1.0.33";
constexpr std::string_view kManifestPath = "/atualizacao/latest.json";

// Two key pairs for the whole suite: the release's and a stranger's.
struct Keys {
    fs::path dir = fs::temp_directory_path() / ("tovel-update-keys-" + std::to_string(::getpid()));
    test::MinisignKeys release{dir / "release"};
    test::MinisignKeys stranger{dir / "stranger"};
    ~Keys() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};
const Keys& keys() {
    static const Keys k;
    return k;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = kDeadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(UpdateVersions, DottedNumbersAndOnlyNewerOnes) {
    struct Case {
        const char* candidate;
        const char* running;
        bool newer;
    } cases[] = {
        {"1.0.34", "1.0.33", true},   {"1.0.33", "1.0.33", false},   {"1.0.32", "1.0.33", false},
        {"1.0.100", "1.0.99", true},  {"2", "1.9.9", true},          {"1.1", "1.0.33", true},
        {"1.0.33.0", "1.0.33", false}, {"1.0.33.1", "1.0.33", true}, {"v1.0.34", "1.0.33", false},
        {"1.0.34-beta", "1.0.33", false}, {"1..34", "1.0.33", false}, {"", "1.0.33", false},
        {"1.0.34", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.candidate) + " over " + c.running);
        EXPECT_EQ(is_newer(c.candidate, c.running), c.newer);
    }
}

TEST(UpdateProgress, OneEventPerStepAtMostOnePerChunkAndAlwaysAtTheEnd) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> total;
        std::vector<std::uint64_t> chunks;
        std::vector<std::uint64_t> announced;  // `done` of each event
    } cases[] = {
        {"a step is a hundredth", 1000, {4, 4, 4, 9, 1, 500, 477, 1}, {12, 22, 522, 999, 1000}},
        {"the last chunk always", 1000, {995, 3, 2}, {995, 1000}},
        {"one event for a chunk past many steps", 1000, {1000}, {1000}},
        {"a step of at least one byte", 50, {1, 1, 48}, {1, 2, 50}},
        {"unknown size: a quarter MiB", std::nullopt, {200'000, 62'144, 262'143, 1}, {262'144, 524'288}},
        {"unknown size, 100,000 bytes", std::nullopt, std::vector<std::uint64_t>(100, 1000), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressSteps steps(c.total);
        std::vector<std::uint64_t> got;
        for (auto length : c.chunks)
            if (steps.add(length)) got.push_back(steps.done());
        EXPECT_EQ(got, c.announced);
    }
}

TEST(UpdateSignature, BothFormsPassAndEveryChangeIsRefused) {
    ASSERT_TRUE(keys().release.ok() && keys().stranger.ok()) << "minisign could not make the test keys";
    test::TempEnv env;
    auto key = read_public_key(keys().release.pubkey());
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(keys().release.pubkey().size(), 152u);
    const std::string package = "#!/bin/sh\necho installer\n" + std::string(5000, 'x');
    const fs::path file = env.root() / "package";
    test::write_file(file, package);

    for (bool legacy : {true, false}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        auto signature = keys().release.sign(file, legacy);
        ASSERT_TRUE(signature);
        const std::string sig_file = test::MinisignKeys::slurp(file.string() + ".minisig");
        EXPECT_TRUE(keys().release.verifies(file));  // minisign's own verdict
        auto foreign = keys().stranger.sign(file, legacy);
        ASSERT_TRUE(foreign);
        // The trusted comment changed after signing.
        std::string changed_comment = sig_file;
        changed_comment.replace(changed_comment.find("\ntrusted comment: ") + 18, 5, "tovem");
        std::string changed_sig = sig_file;
        const size_t second_line = changed_sig.find('\n') + 1;
        changed_sig[second_line + 20] = changed_sig[second_line + 20] == 'A' ? 'B' : 'A';

        struct Case {
            const char* name;
            std::string signature;
            std::string bytes;
            std::optional<SignatureError::Kind> refused;
            std::string text;
        } cases[] = {
            {"as signed", *signature, package, std::nullopt, ""},
            {"a changed byte", *signature, package.substr(0, 100) + "y" + package.substr(101),
             SignatureError::Kind::refused, "the package does not match its signature"},
            {"a byte more", *signature, package + "\n", SignatureError::Kind::refused,
             "the package does not match its signature"},
            {"another key", *foreign, package, SignatureError::Kind::refused, "the package was signed with another key"},
            {"a changed trusted comment", encode_base64(changed_comment), package, SignatureError::Kind::refused,
             "the signature's trusted comment does not match"},
            {"a changed signature", encode_base64(changed_sig), package, SignatureError::Kind::refused, ""},
            {"not base64", "not*base64!", package, SignatureError::Kind::not_base64, "the signature is not valid base64"},
            {"not text", encode_base64("\xff\xfe\x80untrusted"), package, SignatureError::Kind::refused,
             "the signature is not text"},
            {"not a signature file", encode_base64("hello\nworld\n"), package, SignatureError::Kind::refused,
             "the signature is not a minisign signature"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto checked = verify_bytes(*key, c.signature, c.bytes);
            if (!c.refused) {
                EXPECT_TRUE(checked) << checked.error().text;
                continue;
            }
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().kind, *c.refused);
            if (!c.text.empty()) {
                EXPECT_EQ(checked.error().text, c.text);
            }
        }
        EXPECT_TRUE(verify_file(*key, *signature, file));
    }

    for (const char* bad : {"", "not base64", "aGVsbG8gd29ybGQ="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(read_public_key(bad));
    }
}

// --- the feature against a loopback server ---------------------------------------------------

// The manifest of one release for this machine.
Json manifest(std::string_view version, const std::string& url, const std::string& signature,
              std::string_view notes = "- Faster start\n- Fixes") {
    return Json{{"version", version},
                {"notes", notes},
                {"platforms", {{std::string(this_target()), {{"url", url}, {"signature", signature}}}}}};
}

// A program's worth of updates on a test's own server, key and folders.
class World {
  public:
    World() {
        deps_.client = std::make_shared<http::Client>();
        deps_.read_settings = [this]() -> std::optional<UpdatePrefs> {
            std::lock_guard lock(m_);
            return prefs_;
        };
        deps_.skip_version = [this](const std::string& v) {
            std::lock_guard lock(m_);
            skipped_.push_back(v);
            return true;
        };
        deps_.start_installer = [this](const fs::path& program, const std::vector<std::string>& args)
            -> std::expected<void, std::string> {
            if (!launcher_->start(program, args)) return std::unexpected(std::string("could not start the installer"));
            return {};
        };
        deps_.end_process = [this](int code) {
            std::lock_guard lock(m_);
            exits_.push_back(code);
        };
        deps_.restart = [this] {
            std::lock_guard lock(m_);
            ++restarts_;
        };
        deps_.download_dir = env_.root() / "update";
        updates_ = std::make_shared<Updates>(deps_);
        configure(keys().release.pubkey(), {server_.url(kManifestPath)});
    }

    void configure(std::string pubkey, std::vector<std::string> endpoints) {
        updates_->set_config({std::move(endpoints), std::move(pubkey), "passive", std::string(kRunning), {}});
    }

    // The package: an installer that writes its arguments, one a line, to args().
    std::string installer() const {
        return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_file().string() + ".part'\nmv '" + args_file().string() +
               ".part' '" + args_file().string() + "'\n";
    }
    fs::path args_file() const { return env_.root() / "installer-args.txt"; }
    // The signature of `bytes` as a package by `signer`.
    std::string sign(const std::string& bytes, bool legacy = false, const test::MinisignKeys* signer = nullptr,
                     const std::string& version = "1.0.34", const std::string& file = "package") {
        const fs::path f = env_.root() / ("signed-" + std::to_string(signed_++));
        test::write_file(f, bytes);
        auto sig = (signer ? *signer : keys().release)
                       .sign(f, legacy, "timestamp:1700000000\tfile:" + file + "\tversion:" + version);
        EXPECT_TRUE(sig);
        return sig.value_or("");
    }
    // Serves a release of the installer at /package.
    void serve_release(std::string_view version, bool legacy = false) {
        const std::string package = installer();
        server_.route("GET", std::string(kManifestPath),
                      [=, this, sig = sign(package, legacy, nullptr, std::string(version))](const test::HttpRequest&) {
            return HttpAnswer::json(200, manifest(version, server_.url("/package"), sig));
        });
        server_.route("GET", "/package", [package](const test::HttpRequest&) {
            return HttpAnswer::text(200, package, "application/octet-stream");
        });
    }

    Reply call(const std::string& name, Json args = Json::object()) {
        auto rows = command_rows(updates_, runtime_.executor());
        auto row = std::ranges::find_if(rows, [&](const CommandSpec& r) { return r.name == name; });
        if (row == rows.end()) return std::unexpected("no row " + name);
        auto promise = std::make_shared<std::promise<Reply>>();
        auto answered = promise->get_future();
        Invocation inv{name, std::move(args), "island", {}, {}};
        row->handler(inv, [promise](Reply r) { promise->set_value(std::move(r)); });
        if (answered.wait_for(kDeadline) != std::future_status::ready) return std::unexpected("no answer");
        return answered.get();
    }
    Outcome check(bool ignore_skipped, bool announce) {
        auto done = asio::co_spawn(runtime_.executor(), updates_->check_for_update(ignore_skipped, announce),
                                   asio::use_future);
        if (done.wait_for(kDeadline) != std::future_status::ready) return std::unexpected("no answer");
        return done.get();
    }

    // The updater's log lines.
    Lines log() const {
        Lines out;
        const fs::path file = env_.localappdata() / "br.haldenvoss.tovel" / "tovel.log";
        if (!fs::exists(file)) return out;
        for (const auto& line : test::read_lines(file))
            if (auto at = line.find("update: "); at != std::string::npos) out.push_back(line.substr(at));
        return out;
    }
    // Names and payloads of the events sent, in order.
    std::vector<std::pair<std::string, Json>> events() const {
        std::vector<std::pair<std::string, Json>> out;
        for (const auto& e : host_.events()) {
            EXPECT_EQ(e.label, "") << "an update event goes to every window";
            out.emplace_back(e.event, e.payload);
        }
        return out;
    }
    Lines event_names() const {
        Lines out;
        for (const auto& [name, payload] : events()) out.push_back(name);
        return out;
    }
    void skip(std::string version) {
        std::lock_guard lock(m_);
        prefs_.update_skipped = std::move(version);
    }
    std::vector<int> exits() const {
        std::lock_guard lock(m_);
        return exits_;
    }
    int restarts() const {
        std::lock_guard lock(m_);
        return restarts_;
    }
    Lines skipped() const {
        std::lock_guard lock(m_);
        return skipped_;
    }

    // First, so that it ends last: the HTTP client's thread may still hand a
    // completion to it while the client ends.
    Runtime runtime_{2, 2};
    test::TempEnv env_;
    std::unique_ptr<platform::Launcher> launcher_ = platform::system_launcher();
    LoopbackServer server_;
    test::FakeHost host_;
    UpdatesDeps deps_{host_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}};
    std::shared_ptr<Updates> updates_;

  private:
    mutable std::mutex m_;
    UpdatePrefs prefs_;
    std::vector<int> exits_;
    int restarts_ = 0;
    Lines skipped_;
    int signed_ = 0;
};

class UpdateFeature : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(keys().release.ok()) << "minisign could not make the test keys"; }
};

TEST_F(UpdateFeature, CheckFindsANewerReleaseTryingTheEndpointsInOrder) {
    World w;
    w.serve_release("1.0.34");
    LoopbackServer missing;  // answers 404 to everything
    const std::string nobody = [] {
        test::LoopbackSocket closed(-1);  // bound, never listening: refused
        return closed.url("/atualizacao/latest.json");
    }();
    w.configure(keys().release.pubkey(), {nobody, missing.url(kManifestPath), w.server_.url(kManifestPath)});

    auto answer = w.call("update_check");
    ASSERT_TRUE(answer) << answer.error();
    const Json info = {{"version", "1.0.34"}, {"notes", "- Faster start\n- Fixes"}};
    EXPECT_EQ(*answer, info);
    EXPECT_EQ(answer->begin().key(), "version");
    ASSERT_EQ(w.events().size(), 1u);
    EXPECT_EQ(w.events()[0], (std::pair<std::string, Json>{"update-available", info}));
    EXPECT_EQ(w.log(), (Lines{"update: 1.0.34 available"}));
    ASSERT_TRUE(w.updates_->pending_update());
    EXPECT_EQ(w.updates_->pending_update()->url, w.server_.url("/package"));
    EXPECT_EQ(missing.requests_to(kManifestPath).size(), 1u);

    // Notes are optional: the empty text then.
    w.server_.route("GET", std::string(kManifestPath), [&](const test::HttpRequest&) {
        Json m = manifest("1.0.35", w.server_.url("/package"), "c2ln");
        m.erase("notes");
        return HttpAnswer::json(200, m);
    });
    auto bare = w.call("update_check");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(*bare, (Json{{"version", "1.0.35"}, {"notes", ""}}));
    EXPECT_EQ(w.updates_->pending_update()->version, "1.0.35");  // the last find wins
}

TEST_F(UpdateFeature, UpToDateAnswersNullAndOnlyTheTrayHearsIt) {
    for (const char* version : {"1.0.33", "1.0.32", "0.9"}) {
        SCOPED_TRACE(version);
        World w;
        w.serve_release(version);
        auto answer = w.call("update_check");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, nullptr);
        EXPECT_EQ(w.event_names(), Lines{});
        auto tray = w.check(true, true);
        ASSERT_TRUE(tray);
        EXPECT_FALSE(*tray);
        EXPECT_EQ(w.events(), (std::vector<std::pair<std::string, Json>>{{"update-none", nullptr}}));
        EXPECT_EQ(w.log(), (Lines{"update: up to date", "update: up to date"}));
        EXPECT_FALSE(w.updates_->pending_update());
    }
}

TEST_F(UpdateFeature, AFailedCheckIsOfflineOrWhatTheManifestIsWithTheUpdatersTextInTheLog) {
    const std::string no_package = "the manifest has no package for " + std::string(this_target());
    struct Case {
        const char* name;
        std::function<HttpAnswer()> answer;  // nothing: nobody listens
        std::string logged;                  // the start of the text in the log line
        std::string reason = "offline";      // the prefix of the reason
    } cases[] = {
        {"unreachable", nullptr, "update: check failed ("},
        {"404", [] { return HttpAnswer::json(404, {{"error", "missing"}}); },
         "update: check failed (Manifest request failed with status: 404)"},
        {"not JSON", [] { return HttpAnswer::text(200, "<html>"); }, "update: check failed (the manifest is not JSON",
         "the manifest is not JSON"},
        {"larger than 1 MiB", [] { return HttpAnswer::text(200, std::string((1 << 20) + 1, ' ')); },
         "update: check failed (the manifest is larger than 1 MiB)", "the manifest is larger than 1 MiB"},
        {"no package for this machine",
         [] { return HttpAnswer::json(200, {{"version", "1.0.34"}, {"platforms", {{"windows-x86_64", {}}}}}); },
         "update: check failed (" + no_package + ")", no_package},
        {"a version that is none",
         [] { return HttpAnswer::json(200, {{"version", "next"}, {"platforms", Json::object()}}); },
         "update: check failed (the manifest's version \"next\" is not a version)",
         "the manifest's version \"next\" is not a version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        if (c.answer) {
            w.server_.route("GET", std::string(kManifestPath), [&](const test::HttpRequest&) { return c.answer(); });
        } else {
            test::LoopbackSocket closed(-1);
            w.configure(keys().release.pubkey(), {closed.url(kManifestPath)});
        }
        auto answer = w.call("update_check");
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with(c.reason)) << answer.error();
        EXPECT_EQ(w.event_names(), Lines{});
        auto tray = w.check(true, true);
        ASSERT_FALSE(tray);
        EXPECT_EQ(w.events(), (std::vector<std::pair<std::string, Json>>{{"update-failed", answer.error()}}));
        ASSERT_EQ(w.log().size(), 2u);
        EXPECT_TRUE(w.log()[0].starts_with(c.logged)) << w.log()[0];
        EXPECT_TRUE(w.log()[0].ends_with(")"));
    }
}

TEST_F(UpdateFeature, WithoutAUsableKeyNothingIsAskedOrLogged) {
    struct Case {
        const char* name;
        std::string pubkey;
        std::vector<std::string> endpoints;
        std::string reason;
    } cases[] = {
        {"empty", "", {"https://updates.invalid/atualizacao/latest.json"}, "notReady"},
        {"white space", " \t\n", {"https://updates.invalid/atualizacao/latest.json"}, "notReady"},
        {"Unicode white space", "\u3000\u00a0 \u2028", {"https://updates.invalid/atualizacao/latest.json"}, "notReady"},
        {"not a key", "bm90IGEga2V5", {"https://updates.invalid/atualizacao/latest.json"},
         "install: the public key is not a minisign public key"},
        {"no endpoint", keys().release.pubkey(), {}, "install: the updater has no manifest address"},
        {"plain http elsewhere", keys().release.pubkey(), {"http://updates.invalid/atualizacao/latest.json"},
         "install: the manifest address http://updates.invalid/atualizacao/latest.json is not https"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.configure(c.pubkey, c.endpoints);
        auto answer = w.call("update_check");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.reason);
        EXPECT_EQ(w.event_names(), Lines{});
        auto background = w.check(false, false);
        ASSERT_FALSE(background);
        EXPECT_EQ(w.event_names(), Lines{});
        auto tray = w.check(true, true);
        ASSERT_FALSE(tray);
        EXPECT_EQ(w.events(), (std::vector<std::pair<std::string, Json>>{{"update-failed", c.reason}}));
        EXPECT_EQ(w.log(), Lines{});
    }
    // A build without its deployment values.
    World unset;
    unset.updates_ = std::make_shared<Updates>(unset.deps_);
    EXPECT_EQ(unset.call("update_check"), Reply(std::unexpected(std::string("notReady"))));
}

TEST_F(UpdateFeature, ASkippedVersionIsFoundButOnlyAskedChecksAnnounceIt) {
    World w;
    w.serve_release("1.0.34");
    w.skip("1.0.34");
    auto background = w.check(false, false);
    ASSERT_TRUE(background && *background);
    EXPECT_EQ((*background)->version, "1.0.34");
    EXPECT_EQ(w.event_names(), Lines{});
    EXPECT_EQ(w.log(), (Lines{"update: 1.0.34 available"}));
    ASSERT_TRUE(w.updates_->pending_update());
    EXPECT_EQ(w.updates_->pending_update()->version, "1.0.34");

    ASSERT_TRUE(w.call("update_check"));  // the settings page's
    EXPECT_EQ(w.event_names(), (Lines{"update-available"}));
    ASSERT_TRUE(w.check(true, true));  // the tray's
    EXPECT_EQ(w.event_names(), (Lines{"update-available", "update-available"}));

    w.skip("1.0.3");  // another version
    ASSERT_TRUE(w.check(false, false));
    EXPECT_EQ(w.event_names().size(), 3u);
    w.skip("1.0.34.0");  // the same one, as numbers
    ASSERT_TRUE(w.check(false, false));
    EXPECT_EQ(w.event_names().size(), 3u);
    EXPECT_TRUE(same_version("1.0.40", "1.0.40.0"));
    EXPECT_FALSE(same_version("1.0.40", "1.0.4"));
}

TEST_F(UpdateFeature, PartialDownloadsLeftBehindGoAtTheNextCheck) {
    World w;
    w.serve_release("1.0.34");
    const fs::path dir = w.env_.root() / "update";
    fs::create_directories(dir);
    for (const char* name : {"Tovel-1.0.33-setup.part-Ab3xYz", "Tovel-1.0.34-setup.part-000000"})
        test::write_file(dir / name, std::string(4096, 'x'));
    test::write_file(dir / "Tovel-1.0.34-setup", "kept");
    test::write_file(dir / "notes.part-longer-than-six", "kept");
    ASSERT_TRUE(w.call("update_check"));
    EXPECT_EQ(test::list_dir(dir), (Lines{"Tovel-1.0.34-setup", "notes.part-longer-than-six"}));
}

TEST_F(UpdateFeature, InstallDownloadsChecksStartsTheInstallerAndEnds) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        World w;
        w.serve_release("1.0.34", legacy);
        ASSERT_TRUE(w.call("update_check"));
        w.host_.clear_events();

        auto answer = w.call("update_install");
        ASSERT_TRUE(answer) << answer.error();
        ASSERT_TRUE(wait_until([&] { return fs::exists(w.args_file()); }));
        EXPECT_EQ(test::read_lines(w.args_file()), (Lines{"/P", "/UPDATE", "/R"}));
        EXPECT_EQ(w.exits(), std::vector<int>{0});
        EXPECT_EQ(w.restarts(), 1);  // the stand-in of the end returned
        EXPECT_EQ(w.log(), (Lines{"update: 1.0.34 available", "update: downloaded"}));

        const fs::path dir = w.env_.root() / "update";
        EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
        EXPECT_EQ(test::list_dir(dir), Lines{"Tovel-1.0.34-setup"});
        EXPECT_EQ(fs::status(dir / "Tovel-1.0.34-setup").permissions(), fs::perms::owner_all);

        const std::uint64_t size = w.installer().size();
        auto progress = w.events();
        ASSERT_FALSE(progress.empty());
        std::uint64_t last = 0;
        for (const auto& [name, payload] : progress) {
            EXPECT_EQ(name, "update-progress");
            EXPECT_EQ(payload["total"], size);
            EXPECT_GT(payload["done"].get<std::uint64_t>(), last);
            last = payload["done"].get<std::uint64_t>();
        }
        EXPECT_EQ(last, size);
        EXPECT_TRUE(w.updates_->pending_update());  // the slot keeps it
    }
}

TEST_F(UpdateFeature, AFailedInstallEndsInItsReasonAndStartsNothing) {
    struct Case {
        const char* name;
        // Changes the world after the check found 1.0.34 at /package.
        std::function<void(World&)> spoil;
        std::string reason;
        std::string logged;  // the start of the log line; empty: none
    } cases[] = {
        {"nothing found yet", nullptr, "none", ""},
        {"a changed package",
         [](World& w) {
             w.server_.route("GET", "/package", [&w](const test::HttpRequest&) {
                 return HttpAnswer::text(200, w.installer() + "rm -rf ~\n");
             });
         },
         "signature", "update: install failed (the package does not match its signature)"},
        {"another key",
         [](World& w) {
             const std::string sig = w.sign(w.installer(), false, &keys().stranger);
             w.server_.route("GET", std::string(kManifestPath), [&w, sig](const test::HttpRequest&) {
                 return HttpAnswer::json(200, manifest("1.0.34", w.server_.url("/package"), sig));
             });
             ASSERT_TRUE(w.call("update_check"));
         },
         "signature", "update: install failed (the package was signed with another key)"},
        {"a signature that is not base64",
         [](World& w) {
             w.server_.route("GET", std::string(kManifestPath), [&w](const test::HttpRequest&) {
                 return HttpAnswer::json(200, manifest("1.0.34", w.server_.url("/package"), "%%%"));
             });
             ASSERT_TRUE(w.call("update_check"));
         },
         "install: the signature is not valid base64", "update: install failed (the signature is not valid base64)"},
        {"an older package signed for its own version under a newer manifest",
         [](World& w) {
             const std::string sig = w.sign(w.installer(), false, nullptr, "0.9.0");
             w.server_.route("GET", std::string(kManifestPath), [&w, sig](const test::HttpRequest&) {
                 return HttpAnswer::json(200, manifest("99.0", w.server_.url("/package"), sig));
             });
             ASSERT_TRUE(w.call("update_check"));
         },
         "signature", "update: install failed (the signature is for package 0.9.0, not package 99.0)"},
        {"a package signed under another file name",
         [](World& w) {
             const std::string sig = w.sign(w.installer(), false, nullptr, "1.0.34", "other-setup");
             w.server_.route("GET", std::string(kManifestPath), [&w, sig](const test::HttpRequest&) {
                 return HttpAnswer::json(200, manifest("1.0.34", w.server_.url("/package"), sig));
             });
             ASSERT_TRUE(w.call("update_check"));
         },
         "signature", "update: install failed (the signature is for other-setup 1.0.34, not package 1.0.34)"},
        {"a signature whose comment names no package",
         [](World& w) {
             const fs::path f = w.env_.root() / "unnamed";
             test::write_file(f, w.installer());
             const std::string sig = keys().release.sign(f, false).value_or("");
             w.server_.route("GET", std::string(kManifestPath), [&w, sig](const test::HttpRequest&) {
                 return HttpAnswer::json(200, manifest("1.0.34", w.server_.url("/package"), sig));
             });
             ASSERT_TRUE(w.call("update_check"));
         },
         "signature",
         "update: install failed (the signature's trusted comment does not name the package's file and version)"},
        {"a missing package",
         [](World& w) {
             w.server_.route("GET", "/package", [](const test::HttpRequest&) { return HttpAnswer::text(404, "gone"); });
         },
         "install: Download request failed with status: 404",
         "update: install failed (Download request failed with status: 404)"},
        {"a reset in the middle of the body",
         [](World& w) {
             auto cutter = std::make_shared<LoopbackServer>([&w](LoopbackServer::Conn& conn) {
                 const std::string body = w.installer();
                 conn.send(test::http_head("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                           body.substr(0, body.size() / 2));
                 conn.reset();
             });
             const std::string sig = w.sign(w.installer());
             w.server_.route("GET", std::string(kManifestPath), [cutter, sig](const test::HttpRequest&) {
                 return HttpAnswer::json(200, manifest("1.0.34", cutter->url("/package"), sig));
             });
             ASSERT_TRUE(w.call("update_check"));
         },
         "offline", "update: install failed ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.serve_release("1.0.34");
        if (c.spoil) {
            ASSERT_TRUE(w.call("update_check"));
            c.spoil(w);
        }
        const size_t logged_before = w.log().size();
        auto answer = w.call("update_install");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.reason);
        Lines log = w.log();
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(logged_before));
        std::erase(log, "update: downloaded");
        if (c.logged.empty()) {
            EXPECT_EQ(log, Lines{});
        } else {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_TRUE(log[0].starts_with(c.logged)) << log[0];
        }
        EXPECT_TRUE(w.exits().empty());
        EXPECT_EQ(w.restarts(), 0);
        EXPECT_FALSE(fs::exists(w.args_file()));
        // Nothing refused is left to run.
        if (fs::exists(w.env_.root() / "update")) {
            EXPECT_EQ(test::list_dir(w.env_.root() / "update"), Lines{});
        }
    }
}

TEST_F(UpdateFeature, ASecondInstallWhileOneDownloadsIsRefused) {
    World w;
    const std::string body = w.installer();
    std::promise<void> release_body;
    auto held = release_body.get_future().share();
    // The first download's body waits until the second call has its answer.
    LoopbackServer slow([body, held](LoopbackServer::Conn& conn) {
        conn.send(test::http_head("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n"));
        (void)held.wait_for(kDeadline);
        conn.send(body);
    });
    const std::string sig = w.sign(body);
    w.server_.route("GET", std::string(kManifestPath), [&slow, sig](const test::HttpRequest&) {
        return HttpAnswer::json(200, manifest("1.0.34", slow.url("/package"), sig));
    });
    ASSERT_TRUE(w.call("update_check"));
    std::thread first_call([&] { EXPECT_TRUE(w.call("update_install")); });
    ASSERT_TRUE(slow.wait_for_requests(1));
    auto second = w.call("update_install");
    release_body.set_value();
    first_call.join();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "install: an update is already being installed");
    ASSERT_TRUE(wait_until([&] { return fs::exists(w.args_file()); }));
    EXPECT_EQ(w.exits(), std::vector<int>{0});
}

TEST_F(UpdateFeature, ADownloadOfUnknownSizeSendsNoProgressBelowAQuarterMiB) {
    World w;
    std::string body = w.installer();
    body += "# " + std::string(100'000 - body.size() - 3, 'p') + "\n";
    ASSERT_EQ(body.size(), 100'000u);
    // The body ends with the connection: no Content-Length.
    LoopbackServer unsized([body](LoopbackServer::Conn& conn) {
        conn.send(test::http_head("200 OK", "Connection: close\r\n") + body);
    });
    const std::string sig = w.sign(body);
    w.server_.route("GET", std::string(kManifestPath), [&unsized, sig](const test::HttpRequest&) {
        return HttpAnswer::json(200, manifest("1.0.34", unsized.url("/package"), sig));
    });
    ASSERT_TRUE(w.call("update_check"));
    w.host_.clear_events();
    ASSERT_TRUE(w.call("update_install"));
    EXPECT_EQ(w.event_names(), Lines{});
    ASSERT_TRUE(wait_until([&] { return fs::exists(w.args_file()); }));
}

TEST_F(UpdateFeature, SkipHandsTheVersionToTheSettings) {
    World w;
    EXPECT_EQ(w.call("update_skip", {{"version", "1.0.34"}}), Reply(Json(nullptr)));
    EXPECT_EQ(w.skipped(), Lines{"1.0.34"});
    auto missing = w.call("update_skip");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), missing_arg_error("update_skip", "version"));
    EXPECT_EQ(w.skipped(), Lines{"1.0.34"});
}

TEST(UpdateLoop, FirstAt20sThenAnHourAfterEachEndWhileTheSettingIsOn) {
    // A virtual clock: each sleep moves it on, each check takes 7 s of it.
    std::int64_t now = 0;
    std::vector<std::int64_t> checks;
    std::vector<std::int64_t> looked;
    // Off from the third look on, back on at the fifth.
    auto auto_update = [&] {
        looked.push_back(now);
        const size_t n = looked.size();
        return n < 3 || n >= 5;
    };
    auto check = [&]() -> asio::awaitable<void> {
        checks.push_back(now);
        now += 7;
        co_return;
    };
    Sleep sleep = [&](std::chrono::seconds d) -> asio::awaitable<bool> {
        now += d.count();
        co_return now < 6 * 3'600;
    };
    asio::io_context io;
    asio::co_spawn(io, run_update_loop(sleep, auto_update, check), asio::detached);
    io.run();
    EXPECT_EQ(looked, (std::vector<std::int64_t>{20, 3'627, 7'234, 10'834, 14'434, 18'041}));
    EXPECT_EQ(checks, (std::vector<std::int64_t>{20, 3'627, 14'434, 18'041}));
}

}  // namespace
}  // namespace tovel::core::updater
