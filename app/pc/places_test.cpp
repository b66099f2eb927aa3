#include "pc/places.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "ai/test_catalogue.h"
#include "ai/testing.h"
#include "pc/testing.h"
#include "support/commands.h"
#include "support/temp_env.h"

namespace tovel::pc {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using testing::PcWorld;

// A home whose desktop lives in another tree, whose downloads are renamed,
// with a music folder of the usual name and no documents folder.
struct PlacesHome {
    explicit PlacesHome(const PcWorld& world) : root(world.env->root().string()) {
        test::write_file(fs::path(home()) / ".config" / "user-dirs.dirs",
                         "XDG_DESKTOP_DIR=\"" + root +
                             "/elsewhere/Mesa\"\n"
                             "XDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n");
        for (const std::string& dir :
             {root + "/elsewhere/Mesa", home() + "/Baixados", home() + "/Music"})
            fs::create_directories(dir);
    }
    std::string home() const { return root + "/home"; }

    std::string root;
    ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
};

core::Json places(const PcWorld& world) {
    auto reply = test::invoke(places_command_rows(world.services), "pc_places");
    EXPECT_TRUE(reply) << reply.error();
    return reply.value_or(core::Json());
}

TEST(PcPlaces, AnswersCompactInKeyOrderWithThePcActionsOff) {
    PcWorld world;
    PlacesHome home(world);
    world.key("anthropic-api-key", "sk-ant");
    world.set([](settings::Settings& s) {
        s.pcActions = false;
        s.pcFolders = {" /data/Proj/ ", "", "/mnt/fotos"};
        s.chatProvider = "claude";
        s.model = "claude-test";
    });
    const std::string& r = home.root;
    EXPECT_EQ(places(world).dump(),
              R"({"profile":")" + r + R"(/home","folders":[["desktop",")" + r +
                  R"(/elsewhere/Mesa"],["downloads",")" + r + R"(/home/Baixados"],["music",")" + r +
                  R"(/home/Music"]],"roots":["/data/Proj","/mnt/fotos",")" + r +
                  R"(/elsewhere/Mesa",")" + r + R"(/home",")" + r + R"(/home/Baixados",")" + r +
                  R"(/home/Music"],"provider":"claude","model":"claude-test","screen":"yes",)"
                  R"("cloud":true,"coords":"pixels"})");
}

// This platform's home stands in for an unset USERPROFILE; without either the
// profile is empty and only the extra folders remain.
TEST(PcPlaces, ProfileFallsBackToTheHomeAndIsEmptyWithoutOne) {
    PcWorld world;
    PlacesHome home(world);
    world.set([](settings::Settings& s) { s.pcFolders = {"/data/Proj"}; });
    {
        ScopedEnv profile("USERPROFILE", std::nullopt);
        ScopedEnv unix_home("HOME", home.home());
        const core::Json got = places(world);
        EXPECT_EQ(got["profile"], home.home());
        EXPECT_EQ(got["folders"].size(), 3u);
    }
    ScopedEnv profile("USERPROFILE", std::nullopt);
    ScopedEnv unix_home("HOME", std::nullopt);
    const core::Json got = places(world);
    EXPECT_EQ(got["profile"], "");
    EXPECT_EQ(got["folders"], core::Json::array());
    EXPECT_EQ(got["roots"], core::Json::array({"/data/Proj"}));
}

TEST(PcPlaces, TellsWhatTheChosenAiCanDo) {
    struct Case {
        const char* what;
        std::string chosen;
        bool anthropic, gemini;
        std::string ai_model;  // the built-in model chosen
        bool installed;        // its files are in place
        std::string address;   // of the local servers
        std::string provider, model, screen;
        bool cloud;
        std::string coords;
    };
    const Case cases[] = {
        {"built-in model that sees", "tovel", false, false, "qwen3vl-4b", true, "", "tovel", "",
         "yes", false, "thousandths"},
        {"built-in model not installed: the default row", "tovel", false, false, "qwen3vl-8b",
         false, "", "tovel", "", "no", false, "pixels"},
        {"built-in model that doesn't see", "tovel", false, false, "gemma4-e2b", true, "", "tovel",
         "", "no", false, "pixels"},
        {"gemini with only an Anthropic key", "gemini", true, false, "", false, "", "claude",
         "claude-test", "yes", true, "pixels"},
        {"google with only a Gemini key", "google", false, true, "", false, "", "gemini",
         "gemini-test", "yes", true, "pixels"},
        {"openai", "openai", false, false, "", false, "", "openai", "gpt-test", "yes", true,
         "pixels"},
        {"ollama on this PC", "ollama", false, false, "", false, "http://localhost:11434", "ollama",
         "llama-test", "try", false, "pixels"},
        {"ollama on the LAN", "ollama", false, false, "", false, "http://192.168.0.5:11434",
         "ollama", "llama-test", "try", true, "pixels"},
        {"openrouter", "openrouter", false, false, "", false, "", "openrouter", "router-test",
         "try", true, "pixels"},
        {"custom with a bad address", "custom", false, false, "", false, "ftp://localhost/",
         "custom", "", "try", true, "pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PcWorld world;
        if (c.anthropic) world.key("anthropic-api-key", "sk-ant");
        if (c.gemini) world.key("gemini-api-key", "AIza");
        if (c.installed) local_ai::testkit::install_model(local_ai::testkit::row_of(c.ai_model));
        world.set([&](settings::Settings& s) {
            s.pcActions = false;
            s.chatProvider = c.chosen;
            s.aiModel = c.ai_model;
            s.model = "claude-test";
            s.geminiModel = "gemini-test";
            s.chatModels = {
                {"openai", "gpt-test"}, {"ollama", "llama-test"}, {"openrouter", "router-test"}};
            s.ollamaUrl = s.customUrl = c.address;
        });
        const core::Json got = places(world);
        EXPECT_EQ(got["provider"], c.provider);
        EXPECT_EQ(got["model"], c.model);
        EXPECT_EQ(got["screen"], c.screen);
        EXPECT_EQ(got["cloud"], c.cloud);
        EXPECT_EQ(got["coords"], c.coords);
    }
}

// Each answer reads its own flag of the built-in model's row.
TEST(PcPlaces, ScreenAndCoordsFollowTheirOwnCatalogueFlags) {
    const auto row = [](std::string id, bool screen, bool thousandths) {
        local_ai::CatalogueModel r;
        r.id = id;
        r.model_file = id + ".gguf";
        r.projector_file = id + "-mmproj.gguf";
        r.model_download.size = r.projector_download.size = 1;
        r.screen = screen;
        r.thousandth_coords = thousandths;
        return r;
    };
    const local_ai::TestCatalogue catalogue{
        {row("base", false, false), row("olha", true, false), row("aponta", false, true)}, {}};
    struct InUse {
        explicit InUse(const local_ai::TestCatalogue& c) { local_ai::use_catalogue_for_test(&c); }
        ~InUse() { local_ai::use_catalogue_for_test(nullptr); }
    } in_use(catalogue);
    for (const auto& [id, screen, coords] :
         {std::tuple{"olha", "yes", "pixels"}, std::tuple{"aponta", "no", "thousandths"}}) {
        SCOPED_TRACE(id);
        PcWorld world;
        local_ai::testkit::install_model(*local_ai::find_catalogue_model(id));
        world.set([&](settings::Settings& s) {
            s.chatProvider = "tovel";
            s.aiModel = id;
        });
        const core::Json got = places(world);
        EXPECT_EQ(got["screen"], screen);
        EXPECT_EQ(got["coords"], coords);
    }
}

}  // namespace
}  // namespace tovel::pc
