// The hidden WhatsApp window in WebKitGTK with its bridge script, against a
// stand-in of WhatsApp Web served under the real address: the window's own
// web context goes through a CONNECT proxy on 127.0.0.1 to a loopback TLS
// server whose certificate it is told to take for that host. The address,
// the navigation filter and the channel's origin check stay as shipped.
// The stand-in is drawn by the test: a pairing area with a canvas (codes made
// by qrencode, read back by zbarimg), a progress bar, the chat list.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/log.h"
#include "core/runtime.h"
#include "island/webview.h"
#include "messaging/whatsapp.h"
#include "messaging/whatsapp_files.h"
#include "shell/gtk/gtk_test_support.h"
#include "support/connect_proxy.h"
#include "support/fake_host.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"
#include "support/tls_front.h"

namespace tovel {
namespace {

using core::Json;
using shell::test::RunningGtk;
using namespace std::chrono_literals;

constexpr auto kDeadline = 30s;
const std::string kLabel(whatsapp::kLabel);

// What a command prints, or nothing when it cannot run.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A code of that version for the text, as qrencode draws it: rows of "1" (dark) and "0".
std::vector<std::string> qrencode_rows(const std::string& text, int version) {
    std::vector<std::string> rows;
    std::string out =
        output_of("qrencode -t ASCII -m 0 -l L -v " + std::to_string(version) + " '" + text + "'");
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at), row;
        for (size_t i = 0; i < line.size(); i += 2) row += line[i] == '#' ? '1' : '0';
        if (!line.empty()) rows.push_back(row);
        at = end + 1;
    }
    return rows;
}

// What zbarimg reads off the rows drawn as a picture with a quiet zone.
std::string zbar_reads(const Json& rows, const std::filesystem::path& dir) {
    const int n = static_cast<int>(rows.size()), scale = 4, side = (n + 8) * scale;
    const auto file = dir / "code.pgm";
    std::ofstream out(file, std::ios::binary);
    out << "P5\n" << side << " " << side << "\n255\n";
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int r = y / scale - 4, c = x / scale - 4;
            const bool dark =
                r >= 0 && c >= 0 && r < n && c < n && rows[r].get<std::string>()[c] == '1';
            out.put(static_cast<char>(dark ? 0 : 255));
        }
    out.close();
    std::string read = output_of("zbarimg --quiet --raw '" + file.string() + "' 2>/dev/null");
    while (!read.empty() && (read.back() == '\n' || read.back() == '\r')) read.pop_back();
    return read;
}

class WhatsappWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* d = std::getenv("DISPLAY");
        if (!d || !*d) GTEST_SKIP() << "no display (run under scripts/with-display)";
        page.route("GET", "/", [this](const test::HttpRequest&) {
            if (fail_next.exchange(false))
                return test::HttpAnswer::of(test::HttpAnswer::Mode::close);
            return test::HttpAnswer::text(
                200, "<!doctype html><title>WhatsApp</title><body>" + page_scripts + "</body>",
                "text/html; charset=utf-8");
        });
        gtk = std::make_unique<RunningGtk>();
        ASSERT_EQ(gtk->error, "");
        wa = std::make_shared<whatsapp::WhatsApp>(whatsapp::WhatsApp::Parts{
            host,
            {[this] { return gtk->shell->has_window(kLabel); },
             [this](std::string_view url) -> std::expected<void, std::string> {
                 if (gtk->shell->on_main_thread()) return gtk->shell->navigate(kLabel, url);
                 gtk->shell->run_on_main(
                     [this, url = std::string(url)] { (void)gtk->shell->navigate(kLabel, url); });
                 return {};
             },
             [this](std::string script) {
                 return gtk->shell->evaluate(kLabel, std::move(script));
             }},
            [this](std::chrono::milliseconds delay, std::function<void()>) {
                std::lock_guard lock(retry_mutex);
                retries.push_back(delay);
                retry_cv.notify_all();
            },
            [](Json) {}});
        make_window();
    }

    void make_window() {
        auto spec = whatsapp::window_spec(
            island::window_builder(kLabel, std::string(whatsapp::kBlankUrl)), wa,
            std::string(whatsapp::bridge_script()), (core::local_dir() / "whatsapp").string());
        spec.test_route = shell::WindowSpec::TestRoute{
            proxy.url(), test::TlsFront::certificate_file(), std::string(whatsapp::kWebHost)};
        auto made = gtk->call([&] { return gtk->shell->create_window(spec); });
        ASSERT_TRUE(made) << made.error();
    }

    void on_main(std::function<void()> f) {
        gtk->call([&] { f(); });
    }

    // The first "wa-state" after event `from` whose state is `state`; its index in `at`.
    std::optional<Json> wait_state(const std::string& state, size_t from, size_t* at = nullptr) {
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < until) {
            auto events = host.events();
            for (size_t i = from; i < events.size(); ++i)
                if (events[i].event == "wa-state" &&
                    events[i].payload.value("state", "") == state) {
                    EXPECT_EQ(events[i].label, "") << "wa-state goes to every window";
                    if (at) *at = i;
                    return events[i].payload;
                }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    // The log's lines after their time stamps.
    std::vector<std::string> log() {
        std::vector<std::string> lines;
        auto path = core::local_dir() / "tovel.log";
        if (std::filesystem::exists(path))
            for (const auto& l : test::read_lines(path))
                lines.push_back(l.size() > 20 ? l.substr(20) : l);
        return lines;
    }
    size_t logged(const std::string& line) {
        size_t n = 0;
        for (const auto& l : log()) n += l == line;
        return n;
    }
    bool wait_logged(const std::string& line, bool prefix = false) {
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& l : log())
                if (prefix ? l.starts_with(line) : l == line) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    Json page_eval(const std::string& body) {
        auto r = gtk->script(kLabel, body);
        EXPECT_TRUE(r) << r.error();
        return r ? Json::parse(*r) : Json();
    }
    // For a poll while the window changes pages: a script that reaches the
    // page being replaced is answered with the shell's error, and the poll asks again.
    Json page_poll(const std::string& body) {
        auto r = gtk->script(kLabel, body);
        return r ? Json::parse(*r) : Json();
    }
    // Whether a file in `dir` holds `bytes`, within the deadline.
    bool wait_on_disk(const std::filesystem::path& dir, const std::string& bytes) {
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < until) {
            std::error_code ec;
            for (auto it = std::filesystem::directory_iterator(dir, ec);
                 !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
                std::ifstream in(it->path(), std::ios::binary);
                const std::string held((std::istreambuf_iterator<char>(in)), {});
                if (held.find(bytes) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // The stand-in draws the code in its pairing area, as WhatsApp Web does.
    void draw_code(const std::vector<std::string>& rows) {
        page_eval("const rows = " + Json(rows).dump() + R"(;
            let area = document.querySelector("div[data-ref]");
            if (!area) { area = document.createElement("div"); area.setAttribute("data-ref", "2@x"); document.body.append(area); }
            const scale = 4, side = (rows.length + 8) * scale;
            const canvas = document.createElement("canvas");
            canvas.width = canvas.height = side;
            const g = canvas.getContext("2d");
            g.fillStyle = "#fff"; g.fillRect(0, 0, side, side); g.fillStyle = "#000";
            rows.forEach((row, r) => [...row].forEach((ch, c) => { if (ch === "1") g.fillRect((c + 4) * scale, (r + 4) * scale, scale, scale); }));
            area.replaceChildren(canvas);
            return true;)");
    }

    // The first "event" after event `from` that `pick` accepts.
    std::optional<Json> wait_event(const std::string& event, size_t from,
                                   const std::function<bool(const Json&)>& pick) {
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < until) {
            auto events = host.events();
            for (size_t i = from; i < events.size(); ++i)
                if (events[i].event == event && pick(events[i].payload)) return events[i].payload;
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    // Scripts the stand-in carries in its body (WhatsApp Web's own would run there).
    std::string page_scripts;
    test::TempEnv env;
    test::FakeHost host;
    std::atomic<bool> fail_next{false};
    test::LoopbackServer page;
    test::TlsFront tls{
        static_cast<std::uint16_t>(std::stoi(page.url("").substr(page.url("").rfind(':') + 1)))};
    test::ConnectProxy proxy{std::string(whatsapp::kWebHost) + ":443", tls.port()};
    // The retries the feature asked for; it asks on the main thread after it has told "offline".
    std::mutex retry_mutex;
    std::condition_variable retry_cv;
    std::vector<std::chrono::milliseconds> retries;
    std::unique_ptr<RunningGtk> gtk;
    std::shared_ptr<whatsapp::WhatsApp> wa;
};

TEST_F(WhatsappWindow, TheStandInUnderTheRealAddressReportsEachStateThroughTheChannel) {
    on_main([&] { wa->apply_whatsapp_setting(true); });
    ASSERT_TRUE(wait_state("loading", 0));
    ASSERT_TRUE(wait_logged("whatsapp: page script running (", true));
    ASSERT_TRUE(wait_logged("whatsapp: loading"));
    // The page tells its state from its own timer, which can come before the engine's end of the load.
    ASSERT_TRUE(wait_logged("whatsapp: page loaded"));
    EXPECT_EQ(logged("whatsapp: page loaded"), 1u);
    // It went through the proxy to the real host name, and only there.
    for (const auto& line : proxy.heard())
        EXPECT_TRUE(line.starts_with("CONNECT web.whatsapp.com:443 ")) << line;
    ASSERT_FALSE(page.requests_to("/").empty());
    EXPECT_EQ(
        page_eval(
            "return [location.href, typeof window.__TOVEL_INTERNALS__, typeof window.__tovelWa];"),
        (Json{"https://web.whatsapp.com/", "undefined", "object"}));

    // Codes of versions 1, 10 and 40 come back as the rows qrencode made, which zbarimg reads
    // again.
    size_t at = 0;
    for (int version : {1, 10, 40}) {
        const std::string text = "tovel-pairing-" + std::to_string(version);
        auto rows = qrencode_rows(text, version);
        ASSERT_EQ(rows.size(), static_cast<size_t>(17 + 4 * version)) << "qrencode is needed";
        draw_code(rows);
        auto qr = wait_state("qr", at, &at);
        ASSERT_TRUE(qr) << "version " << version;
        EXPECT_EQ((*qr)["qr"], Json(rows));
        EXPECT_EQ(zbar_reads((*qr)["qr"], env.root()), text) << "zbarimg is needed";
        ++at;
    }
    EXPECT_EQ(logged("whatsapp: qr"), 1u);

    page_eval(R"(document.querySelector("div[data-ref]").remove();
        const bar = document.createElement("progress"); bar.max = 10; bar.value = 4; document.body.append(bar); return true;)");
    auto syncing = wait_state("syncing", at, &at);
    ASSERT_TRUE(syncing);
    EXPECT_EQ(*syncing, (Json{{"state", "syncing"}, {"progress", 40}}));
    page_eval(
        R"(const pane = document.createElement("div"); pane.id = "pane-side"; document.body.append(pane); return true;)");
    ASSERT_TRUE(wait_state("ready", at, &at));
    EXPECT_EQ(logged("whatsapp: syncing"), 1u);
    EXPECT_EQ(logged("whatsapp: ready"), 1u);

    // The page cannot leave for plain http or the program's scheme.
    page_eval(
        R"(localStorage.setItem("paired", "yes"); location = "http://web.whatsapp.com/"; return true;)");
    page_eval(R"(location = "tovel://localhost/index.html"; return true;)");
    EXPECT_EQ(page_eval("return [location.href, localStorage.getItem('paired')];"),
              (Json{"https://web.whatsapp.com/", "yes"}));

    // A logout with no menu to click wipes the page's storage and reloads; the next code says the
    // user asked.
    const size_t before = host.events().size();
    ASSERT_TRUE(wa->wa_action("logout"));
    ASSERT_TRUE(wait_state("loading", before, &at));
    draw_code(qrencode_rows("after-logout", 2));
    auto again = wait_state("qr", at);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["byUser"], true);
    EXPECT_EQ(page_eval("return localStorage.getItem('paired');"), Json());

    // Switched off: about:blank and "off".
    const size_t off_from = host.events().size();
    on_main([&] { wa->apply_whatsapp_setting(false); });
    ASSERT_TRUE(wait_state("off", off_from));
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    Json where;
    while (std::chrono::steady_clock::now() < until &&
           (where = page_poll("return location.href;")) != "about:blank")
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(where, "about:blank");
}

TEST_F(WhatsappWindow, AFailedLoadIsOfflineWithARetryAndThePairingSurvivesTheWindowMadeAgain) {
    fail_next = true;
    on_main([&] { wa->apply_whatsapp_setting(true); });
    ASSERT_TRUE(wait_state("offline", 0));
    ASSERT_TRUE(wait_logged("whatsapp: page failed to load"));
    {
        std::unique_lock lock(retry_mutex);
        retry_cv.wait_for(lock, kDeadline, [&] { return !retries.empty(); });
        EXPECT_EQ(retries, std::vector<std::chrono::milliseconds>{60s});
    }

    // "retry" loads it again; what the page kept is there after the window is made anew.
    const size_t from = host.events().size();
    ASSERT_TRUE(wa->wa_action("retry"));
    ASSERT_TRUE(wait_logged("whatsapp: page loaded"));
    ASSERT_TRUE(wait_state("loading", from));
    page_eval(R"(localStorage.setItem("paired", "yes"); return true;)");
    // The engine writes local storage out a moment later, and what it has not
    // written goes with the window: the key and its value (UTF-16) in a file.
    ASSERT_TRUE(wait_on_disk(core::local_dir() / "whatsapp" / "localstorage",
                             std::string("paired") + std::string("y\0e\0s\0", 6)));
    on_main([&] { wa->apply_whatsapp_setting(false); });
    ASSERT_TRUE(gtk->call([&] { return gtk->shell->close(kLabel); }));
    const auto gone_by = std::chrono::steady_clock::now() + kDeadline;
    while (gtk->call([&] { return gtk->shell->has_window(kLabel); }) &&
           std::chrono::steady_clock::now() < gone_by)
        std::this_thread::sleep_for(20ms);
    make_window();
    const size_t later = host.events().size();
    on_main([&] { wa->apply_whatsapp_setting(true); });
    ASSERT_TRUE(wait_state("loading", later));
    ASSERT_TRUE(wait_logged("whatsapp: page script running (", true));
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    Json kept;
    while (std::chrono::steady_clock::now() < until &&
           (kept = page_poll("return location.host === 'web.whatsapp.com' ? "
                             "localStorage.getItem('paired') : null;")) != "yes")
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(kept, "yes");
}

// The hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string noise(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

// The fake of the page's modules, as the page carries them.
std::string fake_modules() {
    std::ifstream file(TOVEL_WA_FAKE);
    EXPECT_TRUE(file) << TOVEL_WA_FAKE;
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

// Files go into the real bridge in WebKitGTK in pieces and come out whole at
// the fake's upload module: a body of 5 MiB through wa_send_bytes and a file
// of 30 MiB of the inbox by its path, through the page's own sendMedia. The
// upload reads the bytes from the media object they were consolidated into,
// as the page's does, and the test keeps their SHA-256 beside the call.
TEST_F(WhatsappWindow, FilesReachTheFakeUploadInPiecesByteForByte) {
    page_scripts = "<script>" + fake_modules() + R"(</script><script>
        const fake = window.__waFake;
        fake.chat({ id: "5511912345678@c.us", t: 20 });
        const storage = fake.modules.WAWebMediaStorage, made = storage.getOrCreateMediaObject;
        storage.getOrCreateMediaObject = (hash) => {
          const object = made(hash), keep = object.consolidate;
          object.consolidate = (data) => { object.data = data; keep(data); };
          return object;
        };
        const mms = fake.modules.WAWebMediaMmsV4Upload, upload = mms.uploadMedia;
        window.__uploads = [];
        mms.uploadMedia = async (what) => {
          const held = what.mediaObject.data.mediaBlob, blob = held instanceof Blob ? held : held.blob;
          const bytes = new Uint8Array(await blob.arrayBuffer());
          const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
          const hex = [...digest].map((b) => b.toString(16).padStart(2, "0")).join("");
          window.__uploads.push([blob.name, what.mimetype, bytes.length, hex]);
          return upload(what);
        };
        fake.ready();
    </script>)";
    core::Runtime runtime(2, 2);
    std::mutex m;
    std::condition_variable cv;
    int finished = 0;
    auto sender = whatsapp::Sender::create(whatsapp::Sender::Parts{
        host,
        {[this] { return gtk->shell->has_window(kLabel); },
         {},
         [this](std::string script) { return gtk->shell->evaluate(kLabel, std::move(script)); }},
        [this] { return wa->enabled(); },
        runtime.executor(),
        runtime.blocking(),
        {},
        [&] {
            std::lock_guard lock(m);
            ++finished;
            cv.notify_all();
        }});
    auto sends_ended = [&](int n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, kDeadline, [&] { return finished >= n; });
    };
    on_main([&] { wa->apply_whatsapp_setting(true); });
    ASSERT_TRUE(wait_state("ready", 0));
    // How many pieces each send said it had, on its way to the page's own sendMedia.
    page_eval(R"(const bridge = window.__tovelWa, real = bridge.cmd;
        window.__parts = [];
        bridge.cmd = (c) => {
          if (c && c.do === "sendMedia") window.__parts.push(c.parts);
          return real(c);
        };
        return true;)");
    const std::string chat = "5511912345678@c.us";
    auto sent_events = [&] {
        size_t n = 0;
        for (const auto& e : host.events()) n += e.event == "wa-sent" && e.label == "island";
        return n;
    };
    auto wait_sent = [&](size_t n) {
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        while (sent_events() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        return sent_events() >= n;
    };

    const std::string body = noise(5u << 20, 7);
    core::Invocation inv;
    inv.command = "wa_send_bytes";
    inv.raw = true;
    inv.body = body;
    inv.headers.emplace_back("tovel-wa",
                             core::encode_base64(Json{{"chat", chat}, {"name", "a.bin"}}.dump()));
    auto started = sender->wa_send_bytes(inv);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(wait_sent(1));
    EXPECT_EQ(page_eval("return __uploads;"),
              Json::array(
                  {Json::array({"a.bin", "application/octet-stream", 5242880, sha256_hex(body)})}));

    const std::string file = noise(30u << 20, 11);
    std::filesystem::create_directories(core::inbox_dir());
    test::write_file(core::inbox_dir() / "video.mp4", file);
    sender->send(Json{
        {"do", "sendFile"}, {"chat", chat}, {"path", (core::inbox_dir() / "video.mp4").string()}});
    ASSERT_TRUE(wait_sent(2));
    EXPECT_EQ(page_eval("return __uploads[1];"),
              (Json{"video.mp4", "video/mp4", 31457280, sha256_hex(file)}));
    EXPECT_EQ(page_eval("return __parts;"), (Json{7, 40}));
    // Then each went out as a message of the upload's kind, to the chat.
    EXPECT_EQ(
        page_eval("return __waFake.calls.filter((c) => c.fn === 'addAndSendMsgToChat')"
                  ".map((c) => [c.args[1].type, c.args[1].directPath]);"),
        Json::array({Json::array({"document", "/v/up/1"}), Json::array({"video", "/v/up/1"})}));
    ASSERT_TRUE(sends_ended(2));

    // Without the bridge (the feature switched off, the window on about:blank)
    // every piece is a no-op: the send ends with no answer and nothing fails.
    on_main([&] { wa->apply_whatsapp_setting(false); });
    ASSERT_TRUE(wait_state("off", 0));
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (page_poll("return location.href;") != "about:blank" &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(page_eval("return typeof window.__tovelWa;"), "undefined");
    const size_t events = host.events().size();
    sender->send(Json{
        {"do", "sendFile"}, {"chat", chat}, {"path", (core::inbox_dir() / "video.mp4").string()}});
    ASSERT_TRUE(sends_ended(3));
    const auto after = host.events();
    for (size_t i = events; i < after.size(); ++i)
        EXPECT_TRUE(after[i].event != "wa-sent" && after[i].event != "wa-failed") << after[i].event;
}

// The width and height of a JPEG, from its first frame header.
std::pair<int, int> jpeg_size(const std::string& b64) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    int bits = 0, value = 0;
    for (char ch : b64) {
        auto at = kAlphabet.find(ch);
        if (at == std::string::npos) break;
        value = (value << 6) | static_cast<int>(at);
        if ((bits += 6) >= 8) bytes.push_back(static_cast<char>((value >> (bits -= 8)) & 0xff));
    }
    const auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    for (size_t i = 2; i + 8 < bytes.size();) {
        if (b(i) != 0xff) return {0, 0};
        const int marker = b(i + 1), length = (b(i + 2) << 8) | b(i + 3);
        if (marker >= 0xc0 && marker <= 0xc2)
            return {(b(i + 7) << 8) | b(i + 8), (b(i + 5) << 8) | b(i + 6)};
        i += 2 + static_cast<size_t>(length);
    }
    return {0, 0};
}

// The bridge's reader and media in WebKitGTK, the engine the window runs, on the fake of the
// page's modules (the same one the Chromium page tests use).
TEST_F(WhatsappWindow, TheReaderAndMediaWorkOnTheFakeOfThePagesModules) {
    page_scripts = "<script>" + fake_modules() + R"(</script><script>
        const fake = window.__waFake;
        fake.contact({ id: "5511912345678@c.us", name: "Ana Souza" });
        fake.chat({ id: "5511912345678@c.us", t: 20, unreadCount: 1 });
        fake.chat({ id: "447700900123@c.us", t: 10 });
        fake.chat({ id: "status@broadcast", t: 30 });
        fake.msg("5511912345678@c.us", { key: "A", body: "Oi, tudo bem?" });
        const canvas = document.createElement("canvas");
        canvas.width = 720; canvas.height = 540;
        const g = canvas.getContext("2d");
        g.fillStyle = "#2a6"; g.fillRect(0, 0, 720, 540);
        const png = atob(canvas.toDataURL("image/png").split(",")[1]);
        fake.files.set("/v/img", Uint8Array.from(png, (c) => c.charCodeAt(0)));
        fake.msg("5511912345678@c.us", { key: "IMG", type: "image", mimetype: "image/png", size: png.length, directPath: "/v/img" });
        fake.ready();
    </script>)";
    on_main([&] { wa->apply_whatsapp_setting(true); });
    ASSERT_TRUE(wait_state("ready", 0));
    auto chats = wait_event("wa-chats", 0, [](const Json& c) { return c.size() == 2; });
    ASSERT_TRUE(chats);
    EXPECT_EQ((*chats)[0]["name"], "Ana Souza");
    EXPECT_EQ((*chats)[0]["last"]["text"], "");  // the image, without a caption
    EXPECT_EQ((*chats)[1]["name"], "+447700900123");

    const auto chat = std::string("5511912345678@c.us");
    size_t from = host.events().size();
    ASSERT_TRUE(wa->wa_ask(Json{{"do", "open"}, {"chat", chat}, {"read", true}}));
    auto msgs = wait_event("wa-msgs", from, [](const Json& m) { return m["msgs"].size() == 2; });
    ASSERT_TRUE(msgs);
    EXPECT_EQ((*msgs)["msgs"][0]["text"], "Oi, tudo bem?");
    EXPECT_TRUE(wait_event("wa-chats", from, [](const Json& c) { return c[0]["unread"] == 0; }));

    from = host.events().size();
    ASSERT_TRUE(wa->wa_ask(Json{{"do", "find"}, {"chat", chat}, {"query", "o"}}));
    ASSERT_TRUE(wa->wa_ask(Json{{"do", "find"}, {"chat", chat}, {"query", "TUDO"}}));
    auto found = wait_event("wa-found", from, [](const Json& f) { return f["query"] == "TUDO"; });
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["msgs"].size(), 1u);
    EXPECT_TRUE(wait_event("wa-found", from,
                           [](const Json& f) { return f["query"] == "o" && f["msgs"].empty(); }));

    // A preview made and encoded by WebKit: 360 px on the long side.
    from = host.events().size();
    const auto img = "false_" + chat + "_IMG";
    ASSERT_TRUE(wa->wa_ask(Json{{"do", "preview"}, {"msg", img}}));
    auto preview = wait_event("wa-preview", from, [](const Json&) { return true; });
    ASSERT_TRUE(preview);
    ASSERT_NE((*preview)["data"], "");
    EXPECT_EQ(jpeg_size((*preview)["data"].get<std::string>()), (std::pair{360, 270}));

    // A file sent in one command goes prepared, uploaded and as a message.
    from = host.events().size();
    ASSERT_TRUE(wa->wa_ask(Json{{"do", "sendMedia"},
                                {"chat", chat},
                                {"name", "nota.txt"},
                                {"mime", "text/plain"},
                                {"caption", "leia"},
                                {"doc", true},
                                {"data", "b2k="}}));
    EXPECT_TRUE(wait_event("wa-sent", from, [&](const Json& s) { return s["chat"] == chat; }));
    EXPECT_EQ(page_eval("return __waFake.calls.filter((c) => c.fn === 'addAndSendMsgToChat')"
                        ".map((c) => [c.args[1].type, c.args[1].caption, c.args[1].directPath]);"),
              (Json{Json{"document", "leia", "/v/up/1"}}));
    ASSERT_TRUE(wa->wa_ask(Json{{"do", "edit"}, {"msg", "nope"}, {"text", "x"}}));
    EXPECT_TRUE(wait_logged("whatsapp: edit failed (noMsg)"));
}

}  // namespace
}  // namespace tovel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return tovel::shell::test::run_beside_gtk([] { return RUN_ALL_TESTS(); });
}
