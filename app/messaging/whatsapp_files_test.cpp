#include "messaging/whatsapp_files.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "core/base64.h"
#include "core/log.h"
#include "core/runtime.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace tovel::whatsapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;

// A piece or the command as the page got it, at the virtual time it came.
struct Script {
    std::uint64_t at_ms = 0;
    std::string text;
};

// The part call's four arguments.
struct Piece {
    std::string id;
    std::size_t index = 0, count = 0;
    std::string data;
};

std::optional<Piece> as_piece(const std::string& script) {
    const std::string head = "window.__tovelWa && window.__tovelWa.part(\"";
    if (!script.starts_with(head) || !script.ends_with("\")")) return std::nullopt;
    Piece p;
    std::size_t at = head.size(), end = script.find('"', at);
    p.id = script.substr(at, end - at);
    at = end + 3;
    end = script.find(',', at);
    p.index = std::stoul(script.substr(at, end - at));
    at = end + 2;
    end = script.find(',', at);
    p.count = std::stoul(script.substr(at, end - at));
    at = end + 3;
    p.data = script.substr(at, script.size() - 2 - at);
    return p;
}

std::optional<Json> as_command(const std::string& script) {
    const std::string head = "window.__tovelWa && window.__tovelWa.cmd(";
    if (!script.starts_with(head)) return std::nullopt;
    return Json::parse(script.substr(head.size(), script.size() - head.size() - 1));
}

void sparse_file(const fs::path& path, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    { std::ofstream(path, std::ios::binary | std::ios::trunc); }
    fs::resize_file(path, size);
}

std::string bytes_of(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}

struct Rig {
    test::TempEnv env;
    test::FakeHost host;
    core::Runtime runtime{2, 2};
    bool exists = true, on = true;
    std::optional<std::string> eval_error;  // every evaluation fails with it
    std::mutex m;
    std::condition_variable cv;
    std::uint64_t now_ms = 0;
    std::vector<Script> scripts;
    int finished = 0;
    std::shared_ptr<Sender> sender = Sender::create(
        Sender::Parts{host,
                      {[this] { return exists; },
                       {},
                       [this](std::string script) -> std::expected<void, std::string> {
                           std::lock_guard lock(m);
                           if (eval_error) return std::unexpected(*eval_error);
                           scripts.push_back({now_ms, std::move(script)});
                           return {};
                       }},
                      [this] { return on; },
                      runtime.executor(),
                      runtime.blocking(),
                      // The virtual clock: a pause moves it and goes on at once.
                      [this](std::chrono::milliseconds d) -> asio::awaitable<void> {
                          {
                              std::lock_guard lock(m);
                              now_ms += static_cast<std::uint64_t>(d.count());
                          }
                          co_return;
                      },
                      [this] {
                          std::lock_guard lock(m);
                          ++finished;
                          cv.notify_all();
                      }});

    Rig() { fs::create_directories(core::inbox_dir()); }

    // Waits for the sends so far to end.
    void wait(int sends = 1) {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return finished >= sends; }));
    }
    std::vector<Script> taken() {
        std::lock_guard lock(m);
        return std::exchange(scripts, {});
    }
    // The error of the one wa-failed the island got, or none.
    std::optional<std::string> failure() {
        host.drain();
        std::optional<std::string> out;
        for (const auto& e : host.events()) {
            if (e.event != "wa-failed") continue;
            EXPECT_FALSE(out) << "two failures";
            EXPECT_EQ(e.payload["what"], "sendMedia");
            EXPECT_EQ(e.payload["msg"], "");
            out = e.payload["error"].get<std::string>();
        }
        host.clear_events();
        return out;
    }
};

core::Invocation raw_call(std::string body, std::optional<std::string> header) {
    core::Invocation inv;
    inv.command = "wa_send_bytes";
    inv.raw = true;
    inv.body = std::move(body);
    if (header) inv.headers.emplace_back("Tovel-WA", *header);
    return inv;
}

std::string meta(const Json& j) { return core::encode_base64(j.dump()); }

TEST(WhatsappMime, ByTheLastExtensionInAnyCase) {
    const struct {
        const char* name;
        const char* mime;
    } cases[] = {
        {"contrato.PDF", "application/pdf"},
        {"foto.JpEg", "image/jpeg"},
        {"clip.MOV", "video/quicktime"},
        {"voz.opus", "audio/ogg"},
        {"planilha.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"backup.tar.gz", "application/octet-stream"},
        {"LEIAME", "application/octet-stream"},
        {"ponto.", "application/octet-stream"},
        {"a.jpg.exe", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_for_name(c.name), c.mime) << c.name;
}

// sendFile as the page gets it: its name, type and document flag, the
// other keys dropped, and a file above 64 MiB always a document.
TEST(WhatsappSendFile, NamesTypesAndMarksDocuments) {
    test::TempEnv env;
    const fs::path inbox = core::inbox_dir();
    fs::create_directories(inbox);
    const struct {
        const char* name;
        std::uint64_t size;
        const char* mime;
        bool doc;
    } cases[] = {
        {"contrato.PDF", 10, "application/pdf", true},
        {"clip.MOV", 10, "video/quicktime", false},
        {"grande.mov", kAlwaysDocAbove, "video/quicktime", false},
        {"maior.mov", kAlwaysDocAbove + 1, "video/quicktime", true},
        {"foto.png", 0, "image/png", false},
        {"musica.mp3", 10, "audio/mpeg", true},
        {"backup.tar.gz", 10, "application/octet-stream", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sparse_file(inbox / c.name, c.size);
        auto prepared = prepare_wa_media({Json{{"do", "sendFile"},
                                               {"chat", "5511@c.us"},
                                               {"path", (inbox / c.name).string()},
                                               {"caption", "olha"},
                                               {"ptt", true},
                                               {"extra", 1}},
                                          nullptr});
        ASSERT_TRUE(prepared) << prepared.error();
        EXPECT_EQ(prepared->command, (Json{{"do", "sendMedia"},
                                           {"chat", "5511@c.us"},
                                           {"caption", "olha"},
                                           {"name", c.name},
                                           {"mime", c.mime},
                                           {"doc", c.doc}}));
        ASSERT_TRUE(std::holds_alternative<WaFile>(prepared->source));
        EXPECT_EQ(std::get<WaFile>(prepared->source).size, c.size);
    }
    auto bare = prepare_wa_media(
        {Json{{"do", "sendFile"}, {"path", (inbox / "foto.png").string()}}, nullptr});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->command["chat"], Json());
    EXPECT_EQ(bare->command["caption"], Json());
}

// Only a file directly in the inbox goes: the island shows outside text,
// which could otherwise name any file of the user.
TEST(WhatsappSendFile, RefusesAnythingButAFileOfTheInbox) {
    test::TempEnv env;
    const fs::path inbox = core::inbox_dir();
    fs::create_directories(inbox / "pasta");
    test::write_file(inbox / "ok.txt", "ok");
    test::write_file(env.root() / "segredo.txt", "segredo");
    test::write_file(inbox / "pasta" / "dentro.txt", "x");
    fs::create_symlink(env.root() / "segredo.txt", inbox / "link.txt");
    fs::create_symlink(inbox / "ok.txt", inbox / "link-ok.txt");
    fs::create_directory_symlink(env.root(), inbox / "fora");
    sparse_file(inbox / "enorme.bin", kSendMax + 1);
    const struct {
        const char* name;
        Json path;
        const char* error;
    } cases[] = {
        {"a folder", (inbox / "pasta").string(), "noFile"},
        {"outside the inbox", (env.root() / "segredo.txt").string(), "noFile"},
        {"a link leaving it", (inbox / "link.txt").string(), "noFile"},
        {"a link inside it", (inbox / "link-ok.txt").string(), "noFile"},
        {"through a linked folder", (inbox / "fora" / "segredo.txt").string(), "noFile"},
        {"a step out and back", (inbox / ".." / "segredo.txt").string(), "noFile"},
        {"a file below it", (inbox / "pasta" / "dentro.txt").string(), "noFile"},
        {"nothing there", (inbox / "nada.txt").string(), "noFile"},
        {"relative", "ok.txt", "noFile"},
        {"2 GiB and a byte", (inbox / "enorme.bin").string(), "tooBig"},
        {"no text", 7, "noPath"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto prepared =
            prepare_wa_media({Json{{"do", "sendFile"}, {"chat", "c"}, {"path", c.path}}, nullptr});
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error(), c.error);
    }
    EXPECT_TRUE(prepare_wa_media(
        {Json{{"do", "sendFile"}, {"path", (inbox / "ok.txt").string()}}, nullptr}));
}

// Pieces of 768 KiB as base64, 12 ms apart (after the last too), then the
// command with their id and count; what the page puts together is the file.
TEST(WhatsappSendFile, GoesInPiecesTwelveMillisecondsApart) {
    const struct {
        std::size_t size;
        std::vector<std::size_t> pieces;  // bytes in each
    } cases[] = {
        {0, {0}},
        {1, {1}},
        {kBytePiece, {kBytePiece}},
        {kBytePiece + 1, {kBytePiece, 1}},
        {3 * kBytePiece - 5, {kBytePiece, kBytePiece, kBytePiece - 5}},
    };
    Rig rig;
    std::set<std::string> ids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string content = bytes_of(c.size);
        const fs::path file = core::inbox_dir() / ("f" + std::to_string(c.size) + ".bin");
        test::write_file(file, content);
        const std::uint64_t start = rig.now_ms;
        rig.sender->send(Json{{"do", "sendFile"}, {"chat", "c"}, {"path", file.string()}});
        rig.wait(static_cast<int>(ids.size()) + 1);
        const auto scripts = rig.taken();
        ASSERT_EQ(scripts.size(), c.pieces.size() + 1);
        std::string whole, id;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            auto piece = as_piece(scripts[i].text);
            ASSERT_TRUE(piece) << scripts[i].text.substr(0, 80);
            if (i == 0) id = piece->id;
            EXPECT_EQ(piece->id, id);
            EXPECT_EQ(piece->index, i);
            EXPECT_EQ(piece->count, c.pieces.size());
            EXPECT_LE(piece->data.size(), 1'048'576u);
            auto bytes = core::decode_base64(piece->data);
            ASSERT_TRUE(bytes);
            EXPECT_EQ(bytes->size(), c.pieces[i]);
            whole += *bytes;
            EXPECT_EQ(scripts[i].at_ms, start + 12 * i);
        }
        EXPECT_EQ(whole, content);
        EXPECT_TRUE(id.starts_with("f"));
        EXPECT_TRUE(ids.insert(id).second) << "an id used twice";
        auto cmd = as_command(scripts.back().text);
        ASSERT_TRUE(cmd);
        EXPECT_EQ((*cmd)["dataId"], id);
        EXPECT_EQ((*cmd)["parts"], c.pieces.size());
        EXPECT_EQ((*cmd)["do"], "sendMedia");
        EXPECT_EQ(scripts.back().at_ms, start + 12 * c.pieces.size());
        EXPECT_FALSE(rig.failure());
    }
}

TEST(WhatsappSendFile, FailuresComeAsOneEventAndALogLine) {
    Rig rig;
    test::write_file(core::inbox_dir() / "a.txt", "abc");
    const std::string path = (core::inbox_dir() / "a.txt").string();
    rig.sender->send(Json{{"do", "sendFile"}, {"chat", "c"}, {"path", core::inbox_dir().string()}});
    rig.wait(1);
    EXPECT_EQ(rig.failure(), "noFile");

    rig.exists = false;
    rig.sender->send(Json{{"do", "sendFile"}, {"chat", "c"}, {"path", path}});
    rig.wait(2);
    EXPECT_EQ(rig.failure(), "noWindow");

    rig.exists = true;
    rig.eval_error = "shell: the event loop has ended";
    rig.sender->send(Json{{"do", "sendFile"}, {"chat", "c"}, {"path", path}});
    rig.wait(3);
    EXPECT_EQ(rig.failure(), "shell: the event loop has ended");
    EXPECT_TRUE(rig.taken().empty());

    const auto log = test::read_lines(core::local_dir() / "tovel.log");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0].ends_with("whatsapp: sendMedia failed (noFile)")) << log[0];
    EXPECT_TRUE(log[2].ends_with("whatsapp: sendMedia failed (shell: the event loop has ended)"))
        << log[2];
}

// A big sendMedia's base64 goes in text pieces of 1 MiB as it came.
TEST(WhatsappSendMedia, BigTextGoesInPiecesAsItCame) {
    Rig rig;
    const std::string data = std::string(1'048'576, 'A') + "B";
    rig.sender->send(Json{
        {"do", "sendMedia"}, {"chat", "c"}, {"data", data}, {"ptt", true}, {"mime", "audio/ogg"}});
    rig.wait(1);
    const auto scripts = rig.taken();
    ASSERT_EQ(scripts.size(), 3u);
    auto first = as_piece(scripts[0].text), second = as_piece(scripts[1].text);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->data, data.substr(0, 1'048'576));
    EXPECT_EQ(second->data, "B");
    EXPECT_EQ(second->count, 2u);
    EXPECT_EQ(scripts[1].at_ms - scripts[0].at_ms, 12u);
    auto cmd = as_command(scripts[2].text);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(*cmd, (Json{{"do", "sendMedia"},
                          {"chat", "c"},
                          {"ptt", true},
                          {"mime", "audio/ogg"},
                          {"dataId", first->id},
                          {"parts", 2}}));

    rig.sender->send(
        Json{{"do", "sendMedia"}, {"chat", "c"}, {"data", std::string(1'048'577, 'A') + "\n"}});
    rig.wait(2);
    EXPECT_EQ(rig.failure(), "badData");
    EXPECT_TRUE(rig.taken().empty());
}

// wa_ask hands only sendFile and sendMedia above 1 MiB to the sender.
TEST(WhatsappSendMedia, WaAskKeepsOneMebibyteInOneCommand) {
    Rig rig;
    std::vector<std::string> direct;
    auto wa = std::make_shared<WhatsApp>(
        WhatsApp::Parts{rig.host,
                        {[] { return true; },
                         [](std::string_view) -> std::expected<void, std::string> { return {}; },
                         [&](std::string script) -> std::expected<void, std::string> {
                             direct.push_back(std::move(script));
                             return {};
                         }},
                        {},
                        [&](Json cmd) { rig.sender->send(std::move(cmd)); }});
    wa->apply_whatsapp_setting(true);
    ASSERT_TRUE(wa->wa_ask(
        Json{{"do", "sendMedia"}, {"chat", "c"}, {"data", std::string(1'048'576, 'A')}}));
    EXPECT_EQ(direct.size(), 1u);
    ASSERT_TRUE(wa->wa_ask(
        Json{{"do", "sendMedia"}, {"chat", "c"}, {"data", std::string(1'048'577, 'A')}}));
    rig.wait(1);
    EXPECT_EQ(direct.size(), 1u);
    EXPECT_EQ(rig.taken().size(), 3u);
    // A path that does not exist still answers null; the failure follows.
    ASSERT_TRUE(wa->wa_ask(Json{{"do", "sendFile"}, {"chat", "c"}, {"path", "/nada"}}));
    rig.wait(2);
    EXPECT_EQ(rig.failure(), "noFile");
}

TEST(WhatsappSendBytes, ChecksTheCallAndBuildsTheCommand) {
    const Json full = {{"chat", "5511@c.us"},
                       {"name", "foto.jpg"},
                       {"mime", "image/jpeg"},
                       {"doc", false},
                       {"caption", "oi"}};
    const struct {
        const char* name;
        core::Invocation inv;
        std::variant<const char*, Json> expected;  // an error or the command
    } cases[] = {
        {"not raw",
         [] {
             core::Invocation inv;
             inv.headers.emplace_back("tovel-wa", meta({{"chat", "c"}}));
             return inv;
         }(),
         "noBytes"},
        {"no header", raw_call("x", std::nullopt), "noMeta"},
        {"a control byte", raw_call("x", meta({{"chat", "c"}}) + "\x01"), "noMeta"},
        {"a byte above ASCII", raw_call("x", "\xC3\xA9"), "noMeta"},
        {"bad base64", raw_call("x", "e30"), "badMeta"},
        {"bad JSON", raw_call("x", core::encode_base64("{\"chat\":")), "badMeta"},
        {"an empty chat", raw_call("x", meta({{"chat", ""}})), "noChat"},
        {"a chat that is no text", raw_call("x", meta({{"chat", 5}})), "noChat"},
        {"no object", raw_call("x", meta(Json::array())), "noChat"},
        {"everything", raw_call("x", meta(full)),
         Json{{"chat", "5511@c.us"},
              {"name", "foto.jpg"},
              {"mime", "image/jpeg"},
              {"doc", false},
              {"caption", "oi"},
              {"ptt", false}}},
        {"the least", raw_call("", meta({{"chat", "c"}})),
         Json{{"chat", "c"},
              {"name", "arquivo"},
              {"mime", "application/octet-stream"},
              {"doc", true},
              {"caption", nullptr},
              {"ptt", false}}},
        {"cut and fallen back",
         raw_call("x", meta({{"chat", std::string(130, 'c')},
                             {"name", std::string(250, 'n')},
                             {"mime", "jpeg"},
                             {"doc", "false"},
                             {"caption", std::string(1500, 'x')}})),
         Json{{"chat", std::string(120, 'c')},
              {"name", std::string(200, 'n')},
              {"mime", "application/octet-stream"},
              {"doc", true},
              {"caption", std::string(1000, 'x')},
              {"ptt", false}}},
        {"cut by characters",
         raw_call("x", meta({{"chat", "c"}, {"caption", std::string(999, 'x') + "😀😀"}})),
         Json{{"chat", "c"},
              {"name", "arquivo"},
              {"mime", "application/octet-stream"},
              {"doc", true},
              {"caption", std::string(999, 'x') + "😀"},
              {"ptt", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto command = bytes_command(c.inv);
        if (auto* error = std::get_if<const char*>(&c.expected)) {
            ASSERT_FALSE(command);
            EXPECT_EQ(command.error(), *error);
        } else {
            ASSERT_TRUE(command) << command.error();
            EXPECT_EQ(*command, std::get<Json>(c.expected));
        }
    }
}

TEST(WhatsappSendBytes, SendsTheBodyInPiecesOnlyWhileOn) {
    Rig rig;
    const auto rows = send_command_rows(rig.sender);
    auto invoke = [&](core::Invocation inv) {
        core::Reply out = std::unexpected(std::string("no answer"));
        rows[0].handler(inv, [&](core::Reply r) { out = std::move(r); });
        return out;
    };
    rig.on = false;
    auto off = invoke(raw_call("abc", meta({{"chat", "c"}})));
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), "off");
    rig.on = true;
    const std::string body = bytes_of(kBytePiece + 10);
    auto started = invoke(raw_call(body, meta({{"chat", "c"}, {"name", "a.bin"}})));
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, Json());
    rig.wait(1);
    const auto scripts = rig.taken();
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(*core::decode_base64(as_piece(scripts[0].text)->data) +
                  *core::decode_base64(as_piece(scripts[1].text)->data),
              body);
    auto cmd = as_command(scripts[2].text);
    ASSERT_TRUE(cmd);
    EXPECT_EQ((*cmd)["do"], "sendMedia");
    EXPECT_EQ((*cmd)["name"], "a.bin");
    EXPECT_EQ((*cmd)["parts"], 2);
}

}  // namespace
}  // namespace tovel::whatsapp
