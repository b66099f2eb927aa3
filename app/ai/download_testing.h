#pragma once
// Test helpers of the downloads: a file hub on loopback that honours Range
// and misbehaves on request, a catalogue of small files served by it (the
// server archive a zip holding the stand-in server), and one run's local AI
// with its downloads over them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ai/downloads.h"
#include "ai/status.h"
#include "ai/test_catalogue.h"
#include "ai/testing.h"
#include "core/text.h"
#include "platform/fake/network.h"
#include "platform/files.h"
#include "support/loopback_server.h"

namespace tovel::local_ai::testkit {

// Serves files by path. A file's answer is 206 from the asked offset for
// "Range: bytes=N-", else 200 with the whole file, unless its mode says:
enum class Serve {
    normal,
    whole,     // 200 with the whole file, Range or not
    stall,     // `at` bytes, then nothing until the client leaves
    close,     // `at` bytes, then the connection ends
    hold,      // `at` bytes of the answer, then the rest once release() is called
    hold_end,  // the whole file without its length, the end once release() is called
    wrong,     // one byte changed
    status,    // answers `status` without a body
};

class Hub {
  public:
    Hub() : server_([this](test::LoopbackServer::Conn& conn) { serve(conn); }) {}

    void put(const std::string& path, std::string bytes, Serve mode = Serve::normal,
             std::size_t at = 0, int status = 404) {
        std::lock_guard lock(m_);
        files_[path] = File{std::move(bytes), mode, at, status};
    }
    void set_mode(const std::string& path, Serve mode, std::size_t at = 0, int status = 404) {
        std::lock_guard lock(m_);
        File& f = files_[path];
        f.mode = mode;
        f.at = at;
        f.status = status;
    }
    std::string url(const std::string& path) const { return server_.url(path); }
    std::vector<test::HttpRequest> requests_to(const std::string& path) const {
        return server_.requests_to(path);
    }
    std::size_t request_count() const { return server_.requests().size(); }

    // Waits until an answer in hold mode has sent its first part.
    bool wait_holding(std::chrono::milliseconds deadline = test::kServerDeadline) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, deadline, [&] { return holding_; });
    }
    void release() {
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }

  private:
    struct File {
        std::string bytes;
        Serve mode = Serve::normal;
        std::size_t at = 0;
        int status = 404;
    };

    void serve(test::LoopbackServer::Conn& conn) {
        const std::string& raw = conn.request();
        const std::size_t sp1 = raw.find(' '), sp2 = raw.find(' ', sp1 + 1);
        const std::string path = raw.substr(sp1 + 1, sp2 - sp1 - 1);
        std::optional<std::size_t> from;
        if (auto at = raw.find("\r\nRange: bytes="); at != std::string::npos)
            from = std::stoull(raw.substr(at + 15));
        File f;
        {
            std::lock_guard lock(m_);
            auto it = files_.find(path);
            if (it == files_.end()) {
                (void)conn.send(
                    test::http_head("404 Not Found", "Content-Length: 0\r\nConnection: close\r\n"));
                return;
            }
            f = it->second;
        }
        if (f.mode == Serve::status) {
            (void)conn.send(test::http_head(std::to_string(f.status) + " Status",
                                            "Content-Length: 0\r\nConnection: close\r\n"));
            return;
        }
        if (f.mode == Serve::wrong && !f.bytes.empty()) f.bytes[f.bytes.size() / 2] ^= 0x01;
        const bool partial = from && f.mode != Serve::whole;
        const std::size_t start = partial ? std::min(*from, f.bytes.size()) : 0;
        const std::string body = f.bytes.substr(start);
        // Without a length the body ends when the connection does.
        std::string fields =
            f.mode == Serve::hold_end
                ? std::string("Connection: close\r\n")
                : "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
        if (partial)
            fields += "Content-Range: bytes " + std::to_string(start) + "-" +
                      std::to_string(f.bytes.size() - 1) + "/" + std::to_string(f.bytes.size()) +
                      "\r\n";
        const std::string head =
            test::http_head(partial ? "206 Partial Content" : "200 OK", fields);
        const std::size_t first = std::min(f.at, body.size());
        switch (f.mode) {
            case Serve::stall:
                (void)conn.send(head + body.substr(0, first));
                (void)conn.wait_closed();
                return;
            case Serve::close:
                (void)conn.send(head + body.substr(0, first));
                return;
            case Serve::hold:
            case Serve::hold_end: {
                (void)conn.send(head +
                                body.substr(0, f.mode == Serve::hold_end ? body.size() : first));
                std::unique_lock lock(m_);
                holding_ = true;
                cv_.notify_all();
                if (!cv_.wait_for(lock, test::kServerDeadline, [&] { return released_; })) return;
                lock.unlock();
                if (f.mode == Serve::hold) (void)conn.send(body.substr(first));
                return;
            }
            default:
                (void)conn.send(head + body);
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::map<std::string, File> files_;
    bool holding_ = false;
    bool released_ = false;
    test::LoopbackServer server_;  // last: it stops before the files go
};

// Bytes that differ from file to file.
inline std::string pseudo_random(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

inline std::string digest_of(const std::string& bytes, const fs::path& scratch) {
    test::write_file(scratch, bytes);
    auto digest = hash_file(scratch);
    fs::remove(scratch);
    return digest.value_or("");
}

// A zip made with the zip program in `work`: each (name in the archive,
// bytes, runnable) at its relative path, so "../x" stays "../x".
struct ZipMember {
    std::string name;
    std::string bytes;
    bool runnable = false;
    std::optional<fs::perms> mode = std::nullopt;  // instead of the run bit's
    std::string link_to = "";                      // a link to this instead of a file
};
inline std::string make_zip(const fs::path& work, const std::vector<ZipMember>& members) {
    const fs::path inside = work / "zip" / "in";
    fs::remove_all(work / "zip");
    fs::create_directories(inside);
    std::string names;
    for (const ZipMember& m : members) {
        const fs::path file = (inside / m.name).lexically_normal();
        fs::create_directories(file.parent_path());
        names += " '" + m.name + "'";
        if (!m.link_to.empty()) {
            fs::create_symlink(m.link_to, file);
            continue;
        }
        test::write_file(file, m.bytes);
        fs::permissions(file, m.mode ? *m.mode : m.runnable ? fs::perms(0755) : fs::perms(0644));
    }
    const fs::path zip = work / "zip" / "out.zip";
    const std::string command =
        "cd '" + inside.string() + "' && zip -q -X -y '" + zip.string() + "'" + names;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::string bytes = test::read_file(zip);
    fs::remove_all(work / "zip");
    return bytes;
}

inline std::string stand_in_program() { return test::read_file(TOVEL_FAKE_LLAMA_SERVER); }

// The catalogue's four rows with small files on the hub (sizes and digests
// of the bytes served) and the archive of the stand-in server.
struct HubCatalogue {
    HubCatalogue(Hub& hub, const fs::path& scratch, std::string archive_bytes) {
        std::size_t sizes[] = {300'000, 120'000, 90'000, 60'000};
        unsigned seed = 1;
        for (std::size_t i = 0; i < 4; ++i) {
            CatalogueModel row = local_ai::catalogue()[i];  // the real row, for its ids and needs
            for (auto [file, name, size] :
                 {std::tuple{&row.model_download, &row.model_file, sizes[i]},
                  std::tuple{&row.projector_download, &row.projector_file, sizes[i] / 3}}) {
                std::string bytes = pseudo_random(size, seed++);
                *file =
                    DownloadFile{hub.url("/m/" + *name), digest_of(bytes, scratch), bytes.size()};
                files["/m/" + *name] = bytes;
                hub.put("/m/" + *name, std::move(bytes));
            }
            catalogue.rows.push_back(std::move(row));
        }
        set_archive(hub, scratch, std::move(archive_bytes));
    }
    void set_archive(Hub& hub, const fs::path& scratch, std::string bytes) {
        catalogue.archive =
            DownloadFile{hub.url("/llama.zip"), digest_of(bytes, scratch), bytes.size()};
        files["/llama.zip"] = bytes;
        hub.put("/llama.zip", std::move(bytes));
    }
    const std::string& bytes_of(const DownloadFile& file) const {
        return files.at(file.url.substr(file.url.find("/", 8)));
    }

    TestCatalogue catalogue;
    std::map<std::string, std::string> files;  // by path on the hub
};

// Keeps a catalogue in use for the scope.
struct UseCatalogue {
    explicit UseCatalogue(const TestCatalogue& c) { use_catalogue_for_test(&c); }
    ~UseCatalogue() { use_catalogue_for_test(nullptr); }
};

// Texts in English for the scope.
struct English {
    English() { core::set_english_ui(true); }
    ~English() { core::set_english_ui(false); }
};

// One run's local AI and its downloads over the hub's catalogue.
struct DownloadRig {
    explicit DownloadRig(std::uint64_t memory = 16ull << 30)
        : machine(memory, 8),
          files(hub, env.root() / "scratch", archive_of_stand_in(env.root())),
          use(files.catalogue) {}
    ~DownloadRig() {
        platform::files::clear_faults_for_test();
        downloads.reset();
        ai.reset();
    }

    // Made once: the stand-in is a large program.
    static std::string archive_of_stand_in(const fs::path& work) {
        static const std::string bytes = make_zip(
            work, {{"llama-server", stand_in_program(), true}, {"README.md", "the server\n"}});
        return bytes;
    }

    // The ai-status payloads so far.
    std::vector<core::Json> statuses() const {
        std::vector<core::Json> out;
        for (const auto& e : host.events())
            if (e.event == "ai-status") out.push_back(e.payload);
        return out;
    }
    // Waits for the download task to end: the first status without a
    // download after `from` events.
    core::Json wait_end(std::size_t from = 0,
                        std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (std::size_t seen = from;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            auto e = host.wait_for("ai-status", std::max(left, std::chrono::milliseconds(0)), seen);
            if (!e) {
                ADD_FAILURE() << "the download did not end";
                return nullptr;
            }
            const auto all = host.events();
            std::size_t i = seen;
            while (i < all.size() && all[i].event != "ai-status") ++i;
            if (!all[i].payload["downloading"].get<bool>()) return all[i].payload;
            seen = i + 1;
        }
    }
    std::size_t event_count() const { return host.events().size(); }

    // Runs download_file to its end.
    std::expected<void, std::string> fetch(const DownloadFile& file, const fs::path& target,
                                           std::uint64_t& counter) {
        return run(runtime, nullptr, fetch_task(downloads, file, target, &counter));
    }

    English english;
    // The hub is on loopback whatever proxy the machine names.
    test::ScopedEnv no_proxy{"NO_PROXY", "127.0.0.1"};
    test::TempEnv env;
    Hub hub;
    test::FakeHost host;
    core::Runtime runtime{2, 2};
    settings::SettingsStore store{settings::default_settings()};
    platform::fake::FakeMachine machine;
    platform::fake::FakeNetwork network;
    HubCatalogue files;
    UseCatalogue use;
    std::shared_ptr<LocalAi> ai = LocalAi::create({host, runtime, store, machine});
    std::function<std::expected<std::string, std::string>(const fs::path&)> hash = hash_file;
    std::shared_ptr<Downloads> downloads =
        Downloads::create({ai, network, fs::path(kSystemTar), std::chrono::milliseconds(300),
                           [this](const fs::path& p) { return hash(p); }});

  private:
    static asio::awaitable<std::expected<void, std::string>> fetch_task(
        std::shared_ptr<Downloads> d, DownloadFile file, fs::path target, std::uint64_t* counter) {
        co_return co_await d->download_file(file, target, *counter);
    }
};

}  // namespace tovel::local_ai::testkit
