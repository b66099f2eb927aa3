// PC tasks in the real tovel under X (Xvfb with openbox and xcompmgr): a
// request typed in the island's PC view, planned by a loopback Anthropic
// service, moves a file in the temporary home, lands in pc-history.json and
// comes back with the card's "Desfazer"; Esc pressed twice on another
// program's keyboard stops a task waiting on its question, the page taking
// the stop; the banner shows at the top of the screen over a transparent
// window, lets clicks through and never takes the focus.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "e2e/program.h"
#include "hook/child_process.h"
#include "settings/settings.h"
#include "support/keyring_session.h"
#include "support/loopback_server.h"
#include "support/programs.h"
#include "support/temp_env.h"

namespace tovel {
namespace {

using namespace e2e;
namespace fs = std::filesystem;

bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A command's standard output, trimmed of its last line break.
std::string output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::vector<core::Json> calls(World& w) {
    return json_lines(w.roaming().parent_path() / "hook" / "calls.jsonl");
}

std::vector<core::Json> calls_of(World& w, const std::string& command, size_t since = 0) {
    std::vector<core::Json> out;
    const auto all = calls(w);
    for (size_t i = since; i < all.size(); ++i)
        if (all[i].value("command", "") == command) out.push_back(all[i]);
    return out;
}

size_t events_named(World& w, const std::string& name) {
    size_t n = 0;
    for (const auto& e : w.events())
        if (e.value("event", "") == name) ++n;
    return n;
}

std::optional<core::Json> history(World& w) {
    const fs::path file = w.data_dir() / "pc-history.json";
    if (!fs::exists(file)) return std::nullopt;
    auto parsed = core::parse_json(test::read_file(file));
    if (!parsed || !parsed->is_array()) return std::nullopt;
    return *parsed;
}

// The island's last rectangle is the compact one.
bool compact(World& w) {
    const auto moves = calls_of(w, "set_island_rect");
    if (moves.empty()) return false;
    const auto& a = moves.back()["args"];
    return std::abs(a.value("width", 0.0) - 64) <= 1 && std::abs(a.value("height", 0.0) - 52) <= 1;
}

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Opens a view through its shortcut and waits until the island has stopped
// moving with the keyboard taken.
void open_by_shortcut(World& w, const std::string& shortcut) {
    const size_t since = calls(w).size();
    auto second = hook::run_child(kTovel, {"--shortcut", shortcut}, "");
    ASSERT_TRUE(second.started);
    ASSERT_TRUE(wait_for(
        [&] {
            for (const auto& c : calls_of(w, "focus_window", since))
                if (c["args"].value("focused", false)) return true;
            return false;
        },
        20s));
    ASSERT_TRUE(wait_for(
        [&] {
            // Already open, the island may not move at all.
            const auto moves = calls_of(w, "set_island_rect");
            return !moves.empty() && now_ms() - moves.back().value("at", 0.0) > 800;
        },
        20s));
}

// A pretend app that records the mouse presses it receives ("<B1 x,y>"), in
// front with the focus.
struct Recorder {
    Recorder() : s(test::spawn({CLAUDE_STANDIN_EXE, "Notas"}, {}, true, true)) {
        if (s.pid < 0) return;
        auto line = test::read_until_end(s.out, std::chrono::steady_clock::now() + 15s, true);
        if (line) window = std::strtoul(line->c_str(), nullptr, 10);
    }
    ~Recorder() {
        if (s.in >= 0) ::close(s.in);
        if (s.pid > 0 && !test::wait_child(s.pid, 10s)) {
            ::kill(s.pid, SIGKILL);
            test::wait_child(s.pid, 5s);
        }
        if (s.out >= 0) ::close(s.out);
    }
    bool activate() const { return sh("xdotool windowactivate --sync " + std::to_string(window)); }
    bool focused() const { return output("xdotool getactivewindow") == std::to_string(window); }
    // The next line it printed, within the deadline.
    std::string next_line(std::chrono::milliseconds within) {
        auto line = test::read_until_end(s.out, std::chrono::steady_clock::now() + within, true);
        return line.value_or("");
    }
    test::Spawned s;
    unsigned long window = 0;
};

// Esc pressed and released as a hand does, held 80 ms each time, with `gap_s`
// seconds between the presses.
bool esc_twice(double gap_s) {
    return sh("xdotool keydown Escape sleep 0.08 keyup Escape sleep " + std::to_string(gap_s) +
              " keydown Escape sleep 0.08 keyup Escape");
}

// A picture of the screen: as `import` grabs it, or a PNG read back by libpng.
struct Picture {
    int width = 0, height = 0;
    std::string rgb;  // three bytes a pixel, rows from the top
    static std::optional<Picture> take(const fs::path& ppm) {
        if (!sh("import -window root -depth 8 ppm:" + ppm.string())) return std::nullopt;
        const std::string bytes = test::read_file(ppm);
        Picture shot;
        int max = 0, used = 0;
        if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &shot.width, &shot.height, &max, &used) !=
                3 ||
            max != 255)
            return std::nullopt;
        shot.rgb = bytes.substr(static_cast<size_t>(used) + 1);
        if (shot.rgb.size() < static_cast<size_t>(shot.width) * shot.height * 3)
            return std::nullopt;
        return shot;
    }
    static std::optional<Picture> of_png(const std::string& bytes) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
            return std::nullopt;
        image.format = PNG_FORMAT_RGB;
        Picture picture;
        picture.width = static_cast<int>(image.width);
        picture.height = static_cast<int>(image.height);
        picture.rgb.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
            png_image_free(&image);
            return std::nullopt;
        }
        return picture;
    }
    unsigned pixel(int x, int y) const {
        const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) +
                        (static_cast<size_t>(y) * width + x) * 3;
        return (p[0] << 16) | (p[1] << 8) | p[2];
    }
    // Pixels of the box within a few steps of the colour.
    int count(int x0, int y0, int w, int h, unsigned colour) const {
        int n = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                const unsigned p = pixel(x, y);
                bool near = true;
                for (int shift : {16, 8, 0})
                    near = near && std::abs(static_cast<int>((p >> shift) & 0xff) -
                                            static_cast<int>((colour >> shift) & 0xff)) <= 6;
                n += near;
            }
        return n;
    }
};

// The model's answer: one text of the Messages API.
test::HttpAnswer model_says(const core::Json& reply) {
    return test::HttpAnswer::json(
        200, {{"id", "msg_01Plan"},
              {"type", "message"},
              {"role", "assistant"},
              {"model", "claude-opus-5"},
              {"content", core::Json::array({{{"type", "text"}, {"text", reply.dump()}}})},
              {"stop_reason", "end_turn"},
              {"usage", {{"input_tokens", 900}, {"output_tokens", 60}}}});
}

core::Json move_plan(const fs::path& item, const fs::path& dest) {
    return {
        {"plano",
         {{"resumo", "Movi a nota para Arquivo."},
          {"passos", core::Json::array(
                         {{{"faz", "Mover nota.txt para Arquivo"},
                           {"ferramenta", "move"},
                           {"args", {{"items", {item.string()}}, {"dest", dest.string()}}}}})}}}};
}

// One running copy with PC actions on, its AI the loopback Anthropic service.
struct PcDesk {
    PcDesk() {
        service.emplace("TOVEL_TEST_ANTHROPIC_URL", anthropic.base());
        settings::Settings chosen = settings::default_settings();
        chosen.chatProvider = "claude";
        chosen.pcActions = true;
        chosen.pcScreenCloud = true;  // the online AI may be sent captures
        test::write_file(w.data_dir() / "settings.json", settings::settings_file_text(chosen));
        home = w.roaming().parent_path() / "home";
    }
    // Starts the program with its Anthropic key stored.
    void start() {
        ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());
        auto stored = w.command({{"command", "secret_set"},
                                 {"args", {{"key", "anthropic-api-key"}, {"value", "sk-test"}}}});
        ASSERT_TRUE(stored);
        ASSERT_EQ(*stored, (core::Json{{"command", "secret_set"}, {"ok", nullptr}}));
        // With the pointer away the island rests compact.
        ASSERT_TRUE(sh("xdotool mousemove 20 900"));
        ASSERT_TRUE(wait_for([&] { return compact(w); }, 30s));
    }
    // Types a request into the PC view.
    void ask(const std::string& text) {
        open_by_shortcut(w, "pcTask");
        ASSERT_TRUE(sh("xdotool type --delay 25 '" + text + "'"));
        ASSERT_TRUE(sh("xdotool key Return"));
    }

    test::KeyringSession keyring;
    World w;
    test::LoopbackServer anthropic;
    std::optional<test::ScopedEnv> service;
    test::ScopedEnv no_greeting{"TOVEL_TEST_SKIP_GREETING", "1"};
    fs::path home;
};

TEST(PcTaskOnTheIsland, ARequestTypedInThePcViewMovesAFileIntoTheHistoryAndDesfazerBringsItBack) {
    PcDesk desk;
    const fs::path from = desk.home / "Entrada" / "nota.txt";
    const fs::path dest = desk.home / "Arquivo";
    test::write_file(from, "lista de compras\n");
    desk.anthropic.route("POST", "/v1/messages", [&](const test::HttpRequest&) {
        return model_says(move_plan(from, dest));
    });
    ASSERT_NO_FATAL_FAILURE(desk.start());
    World& w = desk.w;

    ASSERT_NO_FATAL_FAILURE(desk.ask("mova a nota.txt da Entrada para a pasta Arquivo"));
    ASSERT_TRUE(wait_for([&] { return !calls_of(w, "pc_ask").empty(); }, 20s));
    // One step: it runs at once, without asking.
    ASSERT_TRUE(wait_for([&] { return fs::exists(dest / "nota.txt"); }, 20s))
        << testing::PrintToString(calls_of(w, "pc_transfer"));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(test::read_file(dest / "nota.txt"), "lista de compras\n");
    ASSERT_TRUE(wait_for([&] { return history(w) && history(w)->size() == 1; }, 20s));
    const core::Json entry = (*history(w))[0];
    EXPECT_EQ(entry["request"], "mova a nota.txt da Entrada para a pasta Arquivo");
    EXPECT_EQ(entry["summary"], "Movi a nota para Arquivo.");
    EXPECT_EQ(
        entry["steps"],
        core::Json::parse(R"([{"faz":"Mover nota.txt para Arquivo","status":"done","note":""}])"));
    // The folder made for it, then the move.
    EXPECT_EQ(
        entry["undo"],
        (core::Json::array(
            {{{"kind", "created"}, {"path", dest.string()}},
             {{"kind", "moved"}, {"from", from.string()}, {"to", (dest / "nota.txt").string()}}})));
    EXPECT_EQ(entry["undone"], false);
    const std::string id = entry.value("id", "");
    // The id: the task's start in milliseconds in base 36 and four random characters.
    ASSERT_GT(id.size(), 4u);
    const long long began = std::stoll(id.substr(0, id.size() - 4), nullptr, 36);
    EXPECT_LE(began, entry.value("at", 0ll));
    EXPECT_GT(began, entry.value("at", 0ll) - 20'000);
    // The stop key watched exactly while the task ran.
    const auto watch = calls_of(w, "pc_watch_escape");
    ASSERT_EQ(watch.size(), 2u);
    EXPECT_EQ(watch[0]["args"]["on"], true);
    EXPECT_EQ(watch[1]["args"]["on"], false);

    // The model was given the request; the chat's activity log has the task with its undo.
    ASSERT_FALSE(desk.anthropic.requests().empty());
    EXPECT_NE(
        desk.anthropic.requests()[0].body.find("mova a nota.txt da Entrada para a pasta Arquivo"),
        std::string::npos);
    ASSERT_TRUE(wait_for(
        [&] {
            auto chats = core::parse_json(test::read_file(w.data_dir() / "chats.json"));
            if (!chats || !(*chats)["list"].is_array()) return false;
            for (const auto& c : (*chats)["list"])
                if (c.value("id", "") == "activity")
                    for (const auto& m : c["messages"])
                        if (m.value("taskId", "") == id)
                            return m.value("pcTask", false) && m["pcUndone"] == false &&
                                   m.value("content", "")
                                       .starts_with("**Movi a nota para Arquivo.**");
            return false;
        },
        20s))
        << test::read_file(w.data_dir() / "chats.json");

    // "Desfazer" on the finished card, the first stop of the keyboard.
    ASSERT_TRUE(sh("xdotool key Tab key Return"));
    ASSERT_TRUE(
        wait_for([&] { return history(w) && (*history(w))[0].value("undone", false); }, 20s));
    EXPECT_EQ(test::read_file(from), "lista de compras\n");
    EXPECT_FALSE(fs::exists(dest));  // the folder made for it, empty again
    // The chat's row of the task no longer offers its undo.
    EXPECT_TRUE(wait_for(
        [&] {
            auto chats = core::parse_json(test::read_file(w.data_dir() / "chats.json"));
            if (!chats || !(*chats)["list"].is_array()) return false;
            for (const auto& c : (*chats)["list"])
                for (const auto& m : c["messages"])
                    if (m.value("taskId", "") == id) return m["pcUndone"] == true;
            return false;
        },
        10s))
        << test::read_file(w.data_dir() / "chats.json");
    const auto undone = calls_of(w, "pc_undo");
    ASSERT_EQ(undone.size(), 1u);
    EXPECT_EQ(undone[0]["args"]["records"], entry["undo"]);
    ASSERT_EQ(w.quit(), 0);
    EXPECT_EQ(w.sanitizer_reports(), Lines{});
}

TEST(PcTaskOnTheIsland, EscPressedTwiceInAnotherProgramStopsATaskWaitingOnItsQuestion) {
    PcDesk desk;
    const fs::path from = desk.home / "Entrada" / "nota.txt";
    const fs::path dest = desk.home / "Arquivo";
    test::write_file(from, "nova\n");
    test::write_file(dest / "nota.txt", "antiga\n");
    desk.anthropic.route("POST", "/v1/messages", [&](const test::HttpRequest&) {
        return model_says(move_plan(from, dest));
    });
    ASSERT_NO_FATAL_FAILURE(desk.start());
    World& w = desk.w;
    ASSERT_NO_FATAL_FAILURE(desk.ask("mova a nota.txt da Entrada para a pasta Arquivo"));
    // The name is taken: the card asks whether to replace it, the stop key watching.
    ASSERT_TRUE(wait_for([&] { return calls_of(w, "pc_watch_escape").size() == 1; }, 30s));
    ASSERT_TRUE(wait_for([&] { return !calls_of(w, "pc_transfer").empty(); }, 20s));

    // The user works in another program, whose keyboard gets the presses.
    Recorder notes;
    ASSERT_NE(notes.window, 0u);
    ASSERT_TRUE(notes.activate());
    const size_t before = calls(w).size();
    // Presses a second apart are two single presses.
    ASSERT_TRUE(esc_twice(1.0));
    EXPECT_FALSE(wait_for([&] { return events_named(w, "pc-stop") > 0; }, 500ms));
    ASSERT_TRUE(esc_twice(0.2));
    ASSERT_TRUE(wait_for([&] { return events_named(w, "pc-stop") == 1; }, 10s));
    EXPECT_EQ(events_named(w, "pc-stop"), 1u);
    // The page took it: the question answered "stop", the watch ended, the task kept as stopped.
    ASSERT_TRUE(wait_for([&] { return history(w) && history(w)->size() == 1; }, 10s));
    const core::Json entry = (*history(w))[0];
    EXPECT_EQ(entry["summary"], "Parei. 0 de 1 passos feitos.");
    EXPECT_EQ(
        entry["steps"],
        core::Json::parse(
            R"([{"faz":"Mover nota.txt para Arquivo","status":"skipped","note":"Já existia"}])"));
    EXPECT_EQ(entry["undo"], core::Json::array());
    const auto watch = calls_of(w, "pc_watch_escape", before);
    ASSERT_EQ(watch.size(), 1u);
    EXPECT_EQ(watch[0]["args"]["on"], false);
    EXPECT_EQ(test::read_file(from), "nova\n");
    EXPECT_EQ(test::read_file(dest / "nota.txt"), "antiga\n");
    EXPECT_TRUE(notes.focused());
    ASSERT_EQ(w.quit(), 0);
    EXPECT_EQ(w.sanitizer_reports(), Lines{});
}

TEST(PcBanner, ShowsThePillAtTheTopOverATransparentWindowLettingClicksThroughAndTheFocusStay) {
    World w;
    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());
    // The program the assistant works in: in front across the top of the screen.
    Recorder notes;
    ASSERT_NE(notes.window, 0u);
    const std::string id = std::to_string(notes.window);
    ASSERT_TRUE(
        sh("xdotool windowsize --sync " + id + " 1920 400 windowmove --sync " + id + " 0 0"));
    ASSERT_TRUE(notes.activate());
    const unsigned below = 0x80a040;  // the recorder's own colour

    // Off before it was ever on: nothing is built.
    ASSERT_EQ(w.command({{"command", "pc_banner"}, {"args", {{"on", false}, {"query", ""}}}}),
              (core::Json{{"command", "pc_banner"}, {"ok", nullptr}}));
    ASSERT_EQ(
        w.command(
            {{"command", "pc_banner"},
             {"args", {{"on", true}, {"query", "base=%23c02040&ink=%23ffffff&dim=%23ffe08a"}}}}),
        (core::Json{{"command", "pc_banner"}, {"ok", nullptr}}));
    // 420 × 52 at scale 1, centred on the 1920 pixels, 6 below the top.
    const int x = (1920 - 420) / 2, y = 6;
    const fs::path ppm = w.roaming().parent_path() / "screen.ppm";
    std::optional<Picture> shot;
    ASSERT_TRUE(wait_for(
        [&] {
            shot = Picture::take(ppm);
            return shot && shot->count(x, y, 420, 52, 0xc02040) > 3000;
        },
        20s))
        << "no pill drawn";
    // The pill alone is painted: the window's corners show the program below, as beside the window.
    EXPECT_EQ(shot->count(x - 20, y, 20, 52, 0xc02040), 0);
    EXPECT_EQ(shot->count(x + 420, y, 20, 52, 0xc02040), 0);
    EXPECT_EQ(shot->count(x, y + 48, 4, 4, below), 16);
    EXPECT_EQ(shot->count(x + 416, y + 48, 4, 4, below), 16);
    // The focus stayed where the user was.
    EXPECT_TRUE(notes.focused());

    // A click on the pill reaches the window below, which keeps the focus.
    ASSERT_TRUE(sh("xdotool mousemove 960 32 click 1"));
    EXPECT_EQ(notes.next_line(5s), "<B1 960,32>\n");
    EXPECT_TRUE(notes.focused());

    // Off: hidden again.
    ASSERT_EQ(w.command({{"command", "pc_banner"}, {"args", {{"on", false}, {"query", ""}}}}),
              (core::Json{{"command", "pc_banner"}, {"ok", nullptr}}));
    ASSERT_TRUE(wait_for(
        [&] {
            shot = Picture::take(ppm);
            return shot && shot->count(x, y, 420, 52, 0xc02040) == 0;
        },
        10s));
    ASSERT_EQ(w.quit(), 0);
    for (const auto& line : w.log())
        EXPECT_EQ(line.find("pc banner window failed"), std::string::npos) << line;
    EXPECT_EQ(w.sanitizer_reports(), Lines{});
}

TEST(PcCapture, WhileTheFlagIsOnPcShotShowsNeitherTheIslandNorTheBanner) {
    PcDesk desk;
    ASSERT_NO_FATAL_FAILURE(desk.start());
    World& w = desk.w;
    // The program at work fills the screen; the island's PC view opens over it.
    Recorder notes;
    ASSERT_NE(notes.window, 0u);
    const std::string id = std::to_string(notes.window);
    ASSERT_TRUE(
        sh("xdotool windowsize --sync " + id + " 1920 1060 windowmove --sync " + id + " 0 0"));
    ASSERT_TRUE(notes.activate());
    ASSERT_NO_FATAL_FAILURE(open_by_shortcut(w, "pcTask"));
    const unsigned below = 0x80a040, pill = 0xc02040;
    auto ok = [](const std::optional<core::Json>& a) { return a && a->contains("ok"); };
    ASSERT_TRUE(ok(w.command({{"command", "pc_hide_from_capture"}, {"args", {{"on", true}}}})));
    ASSERT_TRUE(ok(w.command(
        {{"command", "pc_banner"}, {"args", {{"on", true}, {"query", "base=%23c02040"}}}})));

    // The top of the screen, where the island and the banner are, below the recorder's title.
    const int top = 30, rows = 370;
    auto foreign = [&](const Picture& p, double scale) {
        const int y0 = static_cast<int>(top * scale), h = static_cast<int>(rows * scale);
        return p.width * h - p.count(0, y0, p.width, h, below);
    };
    std::optional<Picture> screen;
    const fs::path ppm = w.roaming().parent_path() / "screen.ppm";
    ASSERT_TRUE(wait_for(
        [&] {
            screen = Picture::take(ppm);
            return screen && screen->count(0, 0, 1920, 80, pill) > 3000 &&
                   foreign(*screen, 1) > 100'000;
        },
        20s))
        << "the island or the banner never showed";
    const int on_screen = foreign(*screen, 1);

    std::optional<Picture> shot;
    double scale = 1;
    auto capture = [&] {
        auto answer = w.command({{"command", "pc_shot"}, {"args", core::Json::object()}});
        if (!answer || !(*answer)["ok"].is_object()) return false;
        const core::Json& reply = (*answer)["ok"];
        scale = reply.value("scale", 1.0);
        auto bytes = core::decode_base64(reply.value("png", ""));
        shot = bytes ? Picture::of_png(*bytes) : std::nullopt;
        return shot.has_value();
    };
    // Flag on: what lies below shows where the island and the banner are.
    ASSERT_TRUE(wait_for([&] { return capture() && foreign(*shot, scale) < 2'000; }, 20s))
        << (shot ? foreign(*shot, scale) : -1) << " pixels not of the window below";
    EXPECT_EQ(shot->width, 1366);
    EXPECT_EQ(shot->count(0, 0, shot->width, 80, pill), 0);

    // Flag off: the island is in captures again; the banner stays out while it shows.
    ASSERT_TRUE(ok(w.command({{"command", "pc_hide_from_capture"}, {"args", {{"on", false}}}})));
    ASSERT_TRUE(wait_for(
        [&] { return capture() && foreign(*shot, scale) > on_screen * scale * scale / 2; }, 20s))
        << (shot ? foreign(*shot, scale) : -1) << " pixels of the island, " << on_screen
        << " on the screen";
    EXPECT_EQ(shot->count(0, 0, shot->width, 80, pill), 0);
    ASSERT_EQ(w.quit(), 0);
    EXPECT_EQ(w.sanitizer_reports(), Lines{});
}

}  // namespace
}  // namespace tovel
