#include "package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "command_line.h"
#include "entries.h"
#include "platform/process.h"
#include "support/temp_env.h"

namespace tovel::package {
namespace {

namespace fs = std::filesystem;

platform::process::Spec spec(const fs::path& program, std::vector<std::string> args) {
    platform::process::Spec s;
    s.program = program;
    s.args = std::move(args);
    return s;
}
platform::process::Spec validate(const fs::path& entry) {
    return spec("/usr/bin/desktop-file-validate", {entry.string()});
}
using Words = std::vector<std::string>;

TEST(PackageCommandLine, ReadsTheOptionsAndTakesTheFolderToTheEndOfTheLine) {
    struct Case {
        std::string line;
        bool silent, passive, update, no_shortcuts, run;
        Words args;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {"", false, false, false, false, false, {}, std::nullopt},
        {"/S /D=/home/a/My Apps/Tovel",
         true,
         false,
         false,
         false,
         false,
         {},
         "/home/a/My Apps/Tovel"},
        // What follows "/D=" is the folder, options and quotes included.
        {"/S /D=/x/\"q\" /UPDATE $HOME",
         true,
         false,
         false,
         false,
         false,
         {},
         "/x/\"q\" /UPDATE $HOME"},
        {"/D=/only", false, false, false, false, false, {}, "/only"},
        {"/D=", false, false, false, false, false, {}, ""},
        {"/P /UPDATE /R", false, true, true, false, true, {}, std::nullopt},
        {"/S /NS /R /ARGS --shortcut openChat /D=/opt/t",
         true,
         false,
         false,
         true,
         true,
         {"--shortcut", "openChat"},
         "/opt/t"},
        // Only whole words count; a "/D=" inside a word is no folder.
        {"/s /SILENT x/D=/y /Sx", false, false, false, false, false, {}, std::nullopt},
        {"  /S   /UPDATE  ", true, false, true, false, false, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Options o = parse_installer_line(c.line);
        EXPECT_EQ(o.silent, c.silent);
        EXPECT_EQ(o.passive, c.passive);
        EXPECT_EQ(o.update, c.update);
        EXPECT_EQ(o.no_shortcuts, c.no_shortcuts);
        EXPECT_EQ(o.run, c.run);
        EXPECT_EQ(o.run_args, c.args);
        EXPECT_EQ(o.folder, c.folder);
    }

    const Options u = parse_uninstaller_line("/S /UPDATE _?=/home/a/My Apps/Tovel");
    EXPECT_TRUE(u.silent);
    EXPECT_TRUE(u.update);
    EXPECT_EQ(u.folder, "/home/a/My Apps/Tovel");
    EXPECT_EQ(parse_uninstaller_line("/S /D=/x").folder, std::nullopt);
    EXPECT_FALSE(parse_uninstaller_line("/NS /R").run);

    const char* argv[] = {"package", "/S", "/D=/a b", "c"};
    EXPECT_EQ(join_arguments(4, argv), "/S /D=/a b c");
    EXPECT_EQ(join_arguments(1, argv), "");
}

TEST(PackageEntries, NameTheProgramWhateverItsFolderHolds) {
    for (const std::string program :
         {"/opt/Tovel/tovel", "/home/a/My Apps/tovel", "/x/it's \"q\" $HOME `id` \\n 50%/tovel",
          "/x/%%u %f/tovel", "/x/tab\there/tovel"}) {
        SCOPED_TRACE(program);
        const std::string entry = desktop_entry(program);
        EXPECT_EQ(entry_program(entry), program);
        EXPECT_NE(entry.find("\nStartupWMClass=br.haldenvoss.tovel\n"), std::string::npos);
    }
}

TEST(PackageEntries, PassTheDesktopsOwnCheck) {
    test::TempEnv env;
    const fs::path file = env.root() / "Tovel.desktop";
    test::write_file(file, desktop_entry("/home/a/My \"Apps\" $x `y` \\z 5%/tovel"));
    auto checked = platform::process::run_captured(validate(file), std::chrono::seconds(30));
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->exit_code, 0) << checked->out << checked->err;
    EXPECT_EQ(checked->out + checked->err, "");
}

TEST(PackageEntries, ReadTheProgramOfOtherEntries) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"[Desktop Entry]\nExec=/usr/bin/tovel %U\n", "/usr/bin/tovel"},
        {"[Desktop Entry]\r\nName=x\r\nExec = \"/a b/tovel\" --x\r\n", "/a b/tovel"},
        {"[Desktop Entry]\nExec=\"/a\\\\\\\\b/tovel\"\n", "/a\\b/tovel"},
        {"[Desktop Entry]\nExec=\"/a b/tovel\n", std::nullopt},
        {"[Desktop Entry]\nName=x\n", std::nullopt},
        {"[Desktop Action New]\nExec=/usr/bin/other\n", std::nullopt},
        {"[Other]\nExec=/usr/bin/other\n[Desktop Entry]\nExec=/opt/tovel\n", "/opt/tovel"},
    };
    for (const auto& [text, program] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(entry_program(text), program);
    }
}

TEST(PackageTrailer, RoundTripsAndRefusesOtherBytes) {
    Trailer t;
    t.kind = Kind::uninstaller;
    t.offset = 0x0102030405060708ull;
    t.size = 77;
    t.sha256 = sha256("abc");
    const std::string bytes = encode_trailer(t);
    ASSERT_EQ(bytes.size(), kTrailerSize);
    auto back = decode_trailer(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, Kind::uninstaller);
    EXPECT_EQ(back->offset, t.offset);
    EXPECT_EQ(back->size, 77u);
    EXPECT_EQ(back->sha256, t.sha256);

    std::string other_kind = bytes;
    other_kind[8] = 9;
    EXPECT_FALSE(decode_trailer(other_kind));
    EXPECT_FALSE(decode_trailer("X" + bytes.substr(1)));
    EXPECT_FALSE(decode_trailer(bytes.substr(1)));
}

class PackageFile : public testing::Test {
  protected:
    void SetUp() override {
        program_ = env_.root() / "program";
        test::write_file(program_, "#!/bin/sh\nexit 0\n");
        test::write_file(env_.root() / "tool", std::string(300000, 'x') + "tool");
        ::chmod((env_.root() / "tool").c_str(), 0755);
        test::write_file(env_.root() / "icon.svg", "<svg/>");
        ::chmod((env_.root() / "icon.svg").c_str(), 0644);
        package_ = env_.root() / "package";
        BuildOptions options{
            program_,
            {{"tool", env_.root() / "tool"}, {"icons/icon.svg", env_.root() / "icon.svg"}},
            "9.8.7",
            1,
            1};
        auto built = build_package(options, package_);
        ASSERT_TRUE(built) << built.error();
    }
    test::TempEnv env_;
    fs::path program_, package_;
};

TEST_F(PackageFile, UnpacksItsFilesWithTheirModesUnderTemporaryNamesFirst) {
    auto image = Image::open(package_);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->kind(), Kind::installer);
    EXPECT_EQ(image->program(), "#!/bin/sh\nexit 0\n");

    const fs::path out = env_.root() / "out";
    auto unpacked = unpack(image->payload(), [&](std::string_view name) -> std::optional<fs::path> {
        return out / name;
    });
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(unpacked->manifest, R"({"version":"9.8.7"})");
    ASSERT_EQ(unpacked->files.size(), 2u);
    EXPECT_FALSE(fs::exists(out / "tool"));
    ASSERT_TRUE(commit(unpacked->files));
    EXPECT_EQ(test::read_file(out / "tool"), test::read_file(env_.root() / "tool"));
    EXPECT_EQ(test::read_file(out / "icons/icon.svg"), "<svg/>");
    struct ::stat st {};
    ASSERT_EQ(::stat((out / "tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((out / "icons/icon.svg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(test::list_dir(out), (std::vector<std::string>{"icons", "tool"}));

    // A name the placement does not know stops the unpacking and leaves nothing.
    const fs::path other = env_.root() / "other";
    auto refused = unpack(image->payload(), [&](std::string_view name) -> std::optional<fs::path> {
        if (name == "tool") return other / name;
        return std::nullopt;
    });
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("icons/icon.svg"), std::string::npos);
    EXPECT_EQ(test::list_dir(other), std::vector<std::string>{});

    const std::string uninstaller = uninstaller_bytes(image->program());
    test::write_file(env_.root() / "uninstall", uninstaller);
    auto u = Image::open(env_.root() / "uninstall");
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->kind(), Kind::uninstaller);
    EXPECT_EQ(u->program(), image->program());
    EXPECT_EQ(u->payload(), "");
}

TEST_F(PackageFile, RefusesADamagedFile) {
    const std::string good = test::read_file(package_);
    const std::size_t program_size = test::read_file(program_).size();
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    };
    std::string flipped = good;
    flipped[program_size + 100] ^= 0x20;
    std::string longer = good;
    longer.insert(program_size, "x");
    const Case cases[] = {
        {"a payload byte changed", flipped, "SHA-256"},
        {"cut short", good.substr(0, good.size() - 10), "no trailer"},
        {"a byte more before the payload", longer, "not where"},
        {"no package at all", "#!/bin/sh\n", "no trailer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::write_file(env_.root() / "bad", c.bytes);
        auto image = Image::open(env_.root() / "bad");
        ASSERT_FALSE(image);
        EXPECT_NE(image.error().find(c.error), std::string::npos) << image.error();
    }
    EXPECT_FALSE(Image::open(env_.root() / "missing"));
}

}  // namespace
}  // namespace tovel::package
