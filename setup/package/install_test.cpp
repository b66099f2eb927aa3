// The built package program run as a process on temporary HOME, XDG and data
// folders, with packages of a small stand-in for tovel.
#include "install.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/store.h"
#include "entries.h"
#include "package.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/programs.h"
#include "support/temp_env.h"

extern char** environ;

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
using namespace std::chrono_literals;
using Names = std::vector<std::string>;
using platform::RegistryValue;

const fs::path kPackageProgram = TOVEL_PACKAGE_PROGRAM;
const fs::path kStandIn = TOVEL_PACKAGE_TEST_PROGRAM;

std::uint32_t mode_of(const fs::path& p) {
    struct ::stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The stand-in's bytes, and for the newer package the same program with
// bytes after it, so the files tell the versions apart.
struct Packages {
    fs::path dir;
    fs::path v33, v34;
    std::string tovel33, tovel34, hook33, hook34;
};

class Installs : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string tmpl = (fs::temp_directory_path() / "tovel-packages-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        p_ = new Packages{tmpl, {}, {}, {}, {}, {}, {}};
        p_->tovel33 = test::read_file(kStandIn);
        p_->tovel34 = p_->tovel33 + "1.0.34";
        p_->hook33 = "#!/bin/sh\necho hook 1.0.33\n";
        p_->hook34 = "#!/bin/sh\necho hook 1.0.34\n";
        p_->v33 = make(p_->tovel33, p_->hook33, "1.0.33");
        p_->v34 = make(p_->tovel34, p_->hook34, "1.0.34");
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(p_->dir, ec);
        delete p_;
    }
    static fs::path make(const std::string& tovel, const std::string& hook,
                         const std::string& version) {
        const fs::path files = p_->dir / version;
        fs::create_directories(files);
        test::write_file(files / "tovel", tovel);
        test::write_file(files / "tovel-hook", hook);
        ::chmod((files / "tovel").c_str(), 0755);
        ::chmod((files / "tovel-hook").c_str(), 0755);
        const fs::path out = p_->dir / ("tovel-" + version + "-package");
        BuildOptions options{kPackageProgram,
                             {{"tovel", files / "tovel"},
                              {"tovel-hook", files / "tovel-hook"},
                              {std::string(kIconFile), TOVEL_PACKAGE_ICON}},
                             version,
                             0,
                             1};
        auto built = build_package(options, out);
        EXPECT_TRUE(built) << built.error();
        return out;
    }

    void SetUp() override {
        fs::create_directories(desktop());
        started_.emplace("TOVEL_PACKAGE_TEST_RECORD", record().string());
    }
    void TearDown() override {
        for (pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            (void)test::wait_child(pid, 5s);
        }
        // What /R started belongs to nobody here.
        for (const auto& line : test::read_lines(record())) {
            const pid_t pid = std::atoi(line.c_str());
            if (pid > 0) ::kill(pid, SIGKILL);
        }
    }

    fs::path home() const { return env_.root() / "home"; }
    fs::path data_home() const { return home() / ".local" / "share"; }
    fs::path applications() const { return data_home() / "applications"; }
    fs::path desktop() const { return home() / "Desktop"; }
    fs::path autostart() const { return home() / ".config" / "autostart"; }
    fs::path local_data() const { return env_.localappdata() / "br.haldenvoss.tovel"; }
    fs::path record() const { return env_.root() / "started.txt"; }
    fs::path registry_file() const {
        return env_.localappdata() / "windows-registry" / "hkcu.json";
    }
    std::unique_ptr<platform::Registry> registry() const {
        return platform::file_registry(registry_file(), core::write_atomic);
    }
    std::optional<RegistryValue> uninstall_value(std::string_view name) const {
        return registry()->value(kUninstallKey, name);
    }

    // Runs a package program with its arguments.
    platform::process::Captured run(const fs::path& program, std::vector<std::string> args) {
        auto done = platform::process::run_captured(spec(program, std::move(args)), 120s);
        EXPECT_TRUE(done);
        return done ? *done : platform::process::Captured{};
    }
    // As the setup program does: one argument holding the whole line.
    platform::process::Captured install(const fs::path& package, const std::string& line) {
        return run(package, {line});
    }

    // Starts a program as a child of the test.
    pid_t start(const fs::path& program) {
        const std::string p = program.string();
        char* argv[] = {const_cast<char*>(p.c_str()), nullptr};
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, p.c_str(), nullptr, nullptr, argv, environ), 0);
        children_.push_back(pid);
        // Running once it has noted its start.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& line : test::read_lines(record()))
                if (std::atoi(line.c_str()) == pid) return pid;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << p << " did not start";
        return pid;
    }
    // Waits for a child of the test to end and gives how.
    std::optional<int> ended(pid_t pid) {
        int status = 0;
        if (!test::wait_child(pid, 20s, &status)) return std::nullopt;
        std::erase(children_, pid);
        return status;
    }

    std::optional<std::string> program_of_entry(const fs::path& entry) {
        if (!fs::exists(entry)) return std::nullopt;
        return entry_program(test::read_file(entry));
    }

    static Packages* p_;
    test::TempEnv env_;
    test::ScopedEnv home_{"HOME", (env_.root() / "home").string()};
    test::ScopedEnv data_{"XDG_DATA_HOME", (env_.root() / "home" / ".local" / "share").string()};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (env_.root() / "home" / ".config").string()};
    std::optional<test::ScopedEnv> started_;
    std::vector<pid_t> children_;
};

Packages* Installs::p_ = nullptr;

TEST_F(Installs, ASilentFirstInstallLandsExactlyInTheFolderGiven) {
    const fs::path folder = env_.root() / "My \"Apps\" $HOME" / "Tovel";
    auto done = install(p_->v33, "/S /D=" + folder.string());
    ASSERT_EQ(done.exit_code, 0) << done.err;
    EXPECT_EQ(done.err, "");

    EXPECT_EQ(test::list_dir(folder), (Names{"tovel", "tovel-hook", "uninstall"}));
    EXPECT_EQ(test::list_dir(env_.root()),
              (Names{"My \"Apps\" $HOME", "home", "local", "roaming"}));
    EXPECT_EQ(test::read_file(folder / "tovel"), p_->tovel33);
    EXPECT_EQ(test::read_file(folder / "tovel-hook"), p_->hook33);
    for (const char* name : {"tovel", "tovel-hook", "uninstall"})
        EXPECT_EQ(mode_of(folder / name), 0755u) << name;
    EXPECT_EQ(test::read_file(data_home() / kIconFile), test::read_file(TOVEL_PACKAGE_ICON));

    // The hive: the table's values with their types.
    const std::string program = "\"" + (folder / "tovel").string() + "\"";
    const std::pair<const char*, RegistryValue> values[] = {
        {"MainBinaryName", std::string("tovel")},
        {"DisplayName", std::string("Tovel")},
        {"DisplayIcon", program},
        {"DisplayVersion", std::string("1.0.33")},
        {"Publisher", std::string("Halden Voss")},
        {"InstallLocation", "\"" + folder.string() + "\""},
        {"UninstallString", "\"" + (folder / "uninstall").string() + "\""},
        {"NoModify", std::uint32_t{1}},
        {"NoRepair", std::uint32_t{1}},
    };
    for (const auto& [name, value] : values) EXPECT_EQ(uninstall_value(name), value) << name;
    EXPECT_EQ(uninstall_value("QuietUninstallString"), std::nullopt);
    const auto kib = static_cast<std::uint32_t>(
        fs::file_size(folder / "uninstall") / 1024 +
        (fs::file_size(folder / "tovel") + fs::file_size(folder / "tovel-hook")) / 1024);
    EXPECT_EQ(uninstall_value("EstimatedSize"), RegistryValue(kib));
    EXPECT_EQ(registry()->value(kProductKey, ""), RegistryValue(folder.string()));

    // Both entries start the installed program and pass the desktop's check.
    for (const fs::path& entry : {applications() / "Tovel.desktop", desktop() / "Tovel.desktop"}) {
        SCOPED_TRACE(entry.string());
        EXPECT_EQ(program_of_entry(entry), (folder / "tovel").string());
        EXPECT_NE(test::read_file(entry).find("\nStartupWMClass=br.haldenvoss.tovel\n"),
                  std::string::npos);
        auto checked = platform::process::run_captured(validate(entry), 30s);
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked->exit_code, 0) << checked->out << checked->err;
    }
    EXPECT_EQ(mode_of(desktop() / "Tovel.desktop"),
              0755u);  // the desktop starts only entries that may run
}

TEST_F(Installs, WithoutAFolderOptionTheRecordedFolderElseTheDefaultOne) {
    auto first = install(p_->v33, "/S");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const fs::path standard = env_.localappdata() / "Tovel";
    EXPECT_EQ(test::read_file(standard / "tovel"), p_->tovel33);

    const fs::path elsewhere = env_.root() / "elsewhere";
    ASSERT_TRUE(registry()->set_string(kProductKey, "", elsewhere.string()));
    auto second = install(p_->v34, "/S /UPDATE");
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(test::read_file(elsewhere / "tovel"), p_->tovel34);
    EXPECT_EQ(test::read_file(standard / "tovel"), p_->tovel33);

    auto relative = install(p_->v33, "/S /D=apps/Tovel");
    EXPECT_EQ(relative.exit_code, kAborted);
    EXPECT_FALSE(fs::exists(fs::current_path() / "apps"));
}

TEST_F(Installs, ARunningFormerProductIsEndedAndItsFilesAndEntriesGoWhileTheInstallGoesOn) {
    const fs::path folder = env_.root() / "apps" / "Tovel";
    fs::create_directories(folder);
    fs::copy_file(kStandIn, folder / "bramel");
    test::write_file(folder / "bramel-hook", "old hook");
    fs::create_directories(env_.root() / "other");
    fs::copy_file(kStandIn, env_.root() / "other" / "BraMel");
    for (const fs::path& entry : {autostart() / "Bramel.desktop", applications() / "Bramel.desktop",
                                  desktop() / "Bramel.desktop"}) {
        fs::create_directories(entry.parent_path());
        test::write_file(entry, "[Desktop Entry]\nType=Application\nName=Bramel\nExec=" +
                                    (folder / "bramel").string() + "\n");
    }
    test::write_file(applications() / "Other.desktop",
                     "[Desktop Entry]\nType=Application\nName=O\nExec=/bin/true\n");
    const pid_t in_folder = start(folder / "bramel");
    const pid_t other = start(env_.root() / "other" / "BraMel");

    auto done = install(p_->v33, "/S /D=" + folder.string());
    ASSERT_EQ(done.exit_code, 0) << done.err;
    for (pid_t pid : {in_folder, other}) {
        auto status = ended(pid);
        ASSERT_TRUE(status) << pid << " still runs";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    }
    EXPECT_EQ(test::list_dir(folder), (Names{"tovel", "tovel-hook", "uninstall"}));
    EXPECT_FALSE(fs::exists(autostart() / "Bramel.desktop"));
    EXPECT_EQ(test::list_dir(applications()), (Names{"Other.desktop", "Tovel.desktop"}));
    EXPECT_EQ(test::list_dir(desktop()), (Names{"Tovel.desktop"}));
}

TEST_F(Installs, ARunningTovelIsEndedAndReplaced) {
    const fs::path folder = env_.root() / "Tovel";
    ASSERT_EQ(install(p_->v33, "/S /D=" + folder.string()).exit_code, 0);
    struct Case {
        const char* what;
        bool stubborn;
        int signal;
    };
    for (const Case c : {Case{"it ends when asked", false, SIGTERM},
                         Case{"it ignores the request", true, SIGKILL}}) {
        SCOPED_TRACE(c.what);
        test::ScopedEnv stubborn("TOVEL_PACKAGE_TEST_STUBBORN", c.stubborn ? "1" : "0");
        ASSERT_EQ(install(p_->v33, "/S /D=" + folder.string()).exit_code, 0);
        const pid_t running = start(folder / "tovel");
        auto done = install(p_->v34, "/S /D=" + folder.string());
        ASSERT_EQ(done.exit_code, 0) << done.err;
        auto status = ended(running);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << *status;
        EXPECT_EQ(test::read_file(folder / "tovel"), p_->tovel34);
        EXPECT_EQ(test::read_file(folder / "tovel-hook"), p_->hook34);
        EXPECT_EQ(uninstall_value("DisplayVersion"), RegistryValue(std::string("1.0.34")));
    }
}

TEST_F(Installs, ATovelThatCannotBeEndedAbortsTheInstallWithTheOldFilesIntact) {
    const fs::path folder = env_.root() / "Tovel";
    ASSERT_EQ(install(p_->v33, "/S /D=" + folder.string()).exit_code, 0);
    const pid_t running = start(folder / "tovel");
    const std::string hive = test::read_file(registry_file());
    test::ScopedEnv unending("TOVEL_TEST_PACKAGE_UNENDING", "1");
    auto done = install(p_->v34, "/S /D=" + folder.string());
    EXPECT_EQ(done.exit_code, kAborted);
    EXPECT_NE(done.err.find("could not be ended"), std::string::npos) << done.err;
    EXPECT_EQ(test::read_file(folder / "tovel"), p_->tovel33);
    EXPECT_EQ(test::read_file(folder / "tovel-hook"), p_->hook33);
    EXPECT_EQ(test::list_dir(folder), (Names{"tovel", "tovel-hook", "uninstall"}));
    EXPECT_EQ(test::read_file(registry_file()), hive);
    EXPECT_EQ(::kill(running, 0), 0);
}

TEST_F(Installs, ACorruptPackageChangesNothing) {
    std::string bytes = test::read_file(p_->v33);
    const std::size_t program = fs::file_size(kPackageProgram);
    bytes[program + (bytes.size() - program) / 2] ^= 0x01;
    const fs::path bad = env_.root() / "bad-package";
    test::write_file(bad, bytes);
    ::chmod(bad.c_str(), 0755);
    const fs::path folder = env_.root() / "Tovel";
    auto done = install(bad, "/S /D=" + folder.string());
    EXPECT_EQ(done.exit_code, kAborted);
    EXPECT_NE(done.err.find("SHA-256"), std::string::npos) << done.err;
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(registry_file()));
    EXPECT_FALSE(fs::exists(applications()));
    EXPECT_EQ(test::list_dir(desktop()), Names{});
}

TEST_F(Installs, WithoutTheWebEngineAFirstInstallStopsAndAnUpdateGoesOn) {
    const fs::path folder = env_.root() / "Tovel";
    test::ScopedEnv engine("TOVEL_TEST_PACKAGE_WEB_ENGINE", "libnot-a-web-engine.so.0");
    auto first = install(p_->v33, "/S /D=" + folder.string());
    EXPECT_EQ(first.exit_code, kAborted);
    EXPECT_NE(first.err.find("WebKitGTK 4.1"), std::string::npos) << first.err;
    EXPECT_FALSE(fs::exists(folder));
    auto update = install(p_->v33, "/S /UPDATE /D=" + folder.string());
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_TRUE(fs::exists(folder / "tovel"));
}

TEST_F(Installs, AnUpdateCreatesNoEntryTheUserDeletedAndKeepsTheOthers) {
    const fs::path folder = env_.root() / "Tovel";
    ASSERT_EQ(install(p_->v33, "/S /D=" + folder.string()).exit_code, 0);
    fs::remove(desktop() / "Tovel.desktop");
    test::write_file(applications() / "Tovel.desktop",
                     test::read_file(applications() / "Tovel.desktop") + "Comment=mine\n");
    auto done = install(p_->v34, "/S /UPDATE /D=" + folder.string());
    ASSERT_EQ(done.exit_code, 0) << done.err;
    EXPECT_EQ(test::list_dir(desktop()), Names{});
    EXPECT_EQ(program_of_entry(applications() / "Tovel.desktop"), (folder / "tovel").string());

    // "/NS": no new entry on a first install either.
    const fs::path other = env_.root() / "Other";
    fs::remove(applications() / "Tovel.desktop");
    ASSERT_EQ(install(p_->v33, "/S /NS /D=" + other.string()).exit_code, 0);
    EXPECT_EQ(test::list_dir(applications()), Names{});
    EXPECT_EQ(test::list_dir(desktop()), Names{});

    // An entry the user made for another program is not taken over by an update.
    test::write_file(desktop() / "Tovel.desktop",
                     "[Desktop Entry]\nType=Application\nName=T\nExec=/opt/mine/tovel\n");
    ASSERT_EQ(install(p_->v34, "/S /UPDATE /D=" + other.string()).exit_code, 0);
    EXPECT_EQ(program_of_entry(desktop() / "Tovel.desktop"), "/opt/mine/tovel");
}

TEST_F(Installs, AnUpdateAsTheUpdaterRunsItKeepsTheDataAndEntriesAndStartsTheNewProgram) {
    const fs::path folder = env_.root() / "Tovel";
    ASSERT_EQ(install(p_->v33, "/S /D=" + folder.string()).exit_code, 0);
    test::write_file(env_.appdata() / "Tovel" / "settings.json", R"({"theme":"light"})");
    test::write_file(local_data() / "tovel.log", "log\n");
    const std::string menu = test::read_file(applications() / "Tovel.desktop");
    const pid_t running = start(folder / "tovel");

    // The updater's arguments, one each; the folder is the recorded one.
    auto done = run(p_->v34, {"/P", "/UPDATE", "/R"});
    ASSERT_EQ(done.exit_code, 0) << done.err;
    ASSERT_TRUE(ended(running));
    EXPECT_EQ(test::read_file(folder / "tovel"), p_->tovel34);
    EXPECT_EQ(uninstall_value("DisplayVersion"), RegistryValue(std::string("1.0.34")));
    EXPECT_EQ(test::read_file(env_.appdata() / "Tovel" / "settings.json"), R"({"theme":"light"})");
    EXPECT_EQ(test::read_file(local_data() / "tovel.log"), "log\n");
    EXPECT_EQ(test::read_file(applications() / "Tovel.desktop"), menu);
    EXPECT_TRUE(fs::exists(desktop() / "Tovel.desktop"));

    // The new program was started by the package, from the install folder.
    const auto until = std::chrono::steady_clock::now() + 20s;
    std::vector<std::string> lines;
    while (std::chrono::steady_clock::now() < until &&
           (lines = test::read_lines(record())).size() < 2)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].ends_with(" " + (folder / "tovel").string())) << lines[1];
    const pid_t started = std::atoi(lines[1].c_str());
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(started) + "/exe"), folder / "tovel");

    // "/ARGS": the program's arguments.
    ASSERT_EQ(install(p_->v34, "/S /R /ARGS --shortcut openChat /D=" + folder.string()).exit_code,
              0);
    while (std::chrono::steady_clock::now() < until &&
           (lines = test::read_lines(record())).size() < 3)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].ends_with(" " + (folder / "tovel").string() + " --shortcut openChat"))
        << lines[2];
}

TEST_F(Installs, AMainProgramOfAnotherNameIsRemovedButNothingOutsideTheFolder) {
    const fs::path folder = env_.root() / "Tovel";
    ASSERT_EQ(install(p_->v33, "/S /D=" + folder.string()).exit_code, 0);
    test::write_file(folder / "old-tovel", "old");
    test::write_file(env_.root() / "keep", "keep");
    ASSERT_TRUE(registry()->set_string(kUninstallKey, "MainBinaryName", "old-tovel"));
    ASSERT_EQ(install(p_->v33, "/S /D=" + folder.string()).exit_code, 0);
    EXPECT_FALSE(fs::exists(folder / "old-tovel"));
    EXPECT_EQ(uninstall_value("MainBinaryName"), RegistryValue(std::string("tovel")));
    for (const char* name : {"../keep", "..", "."}) {
        ASSERT_TRUE(registry()->set_string(kUninstallKey, "MainBinaryName", name));
        ASSERT_EQ(install(p_->v33, "/S /D=" + folder.string()).exit_code, 0);
    }
    EXPECT_EQ(test::read_file(env_.root() / "keep"), "keep");
    EXPECT_TRUE(fs::exists(folder / "tovel"));
}

TEST_F(Installs, TheOwnUninstallStringsAppearOnlyWithTheSetupCopy) {
    const fs::path folder = env_.root() / "a b" / "Tovel";
    ASSERT_EQ(install(p_->v33, "/S /D=" + folder.string()).exit_code, 0);
    EXPECT_EQ(uninstall_value("UninstallString"),
              RegistryValue("\"" + (folder / "uninstall").string() + "\""));
    EXPECT_EQ(uninstall_value("QuietUninstallString"), std::nullopt);

    test::write_file(folder / "tovel-setup", "setup");
    ASSERT_EQ(install(p_->v34, "/S /UPDATE /D=" + folder.string()).exit_code, 0);
    EXPECT_EQ(uninstall_value("UninstallString"),
              RegistryValue("\"" + (folder / "tovel-setup").string() + "\" --uninstall"));
    EXPECT_EQ(uninstall_value("QuietUninstallString"),
              RegistryValue("\"" + (folder / "uninstall").string() + "\" /S"));
}

TEST_F(Installs, ASilentUninstallRemovesTheProgramAndKeepsTheSettingsAndTheRestOfTheLocalData) {
    const fs::path folder = env_.root() / "My Apps" / "Tovel";
    ASSERT_EQ(install(p_->v33, "/S /D=" + folder.string()).exit_code, 0);
    test::write_file(env_.appdata() / "Tovel" / "settings.json", "{}");
    for (const char* name :
         {"bin/tovel-hook", "inbox/a.txt", "tovel.log", "tovel.log.1", "recap.json"})
        test::write_file(local_data() / name, "x");
    fs::create_directories(autostart());
    test::write_file(autostart() / "Tovel.desktop",
                     "[Desktop Entry]\nExec=" + (folder / "tovel").string() + "\n");
    fs::create_directories(applications() / "Tovel");
    test::write_file(applications() / "Tovel" / "Tovel.desktop",
                     "[Desktop Entry]\nExec=/opt/other/tovel\n");
    const pid_t running = start(folder / "tovel");

    auto done = run(folder / "uninstall", {"/S _?=" + folder.string()});
    ASSERT_EQ(done.exit_code, 0) << done.err;
    EXPECT_TRUE(ended(running));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(folder.parent_path()));
    EXPECT_EQ(test::list_dir(local_data()), (Names{"recap.json", "tovel.log.1"}));
    EXPECT_EQ(test::read_file(env_.appdata() / "Tovel" / "settings.json"), "{}");
    EXPECT_EQ(test::list_dir(applications()), Names{"Tovel"});  // another program's entry stays
    EXPECT_EQ(test::list_dir(desktop()), Names{});
    EXPECT_FALSE(fs::exists(autostart() / "Tovel.desktop"));
    EXPECT_FALSE(fs::exists(data_home() / kIconFile));
    EXPECT_EQ(uninstall_value("DisplayVersion"), std::nullopt);
    EXPECT_EQ(test::read_file(registry_file()).find("Uninstall"), std::string::npos);
    EXPECT_EQ(registry()->value(kProductKey, ""), RegistryValue(folder.string()));
}

TEST_F(Installs, AnUninstallForAnUpdateKeepsTheEntriesAndStartAtLogin) {
    const fs::path folder = env_.root() / "Tovel";
    ASSERT_EQ(install(p_->v33, "/S /D=" + folder.string()).exit_code, 0);
    test::write_file(folder / "notes.txt", "mine");
    fs::create_directories(autostart());
    test::write_file(autostart() / "Tovel.desktop",
                     "[Desktop Entry]\nExec=" + (folder / "tovel").string() + "\n");

    // Without "_?=" the uninstaller's own folder is the install folder.
    auto done = run(folder / "uninstall", {"/S", "/UPDATE"});
    ASSERT_EQ(done.exit_code, 0) << done.err;
    EXPECT_EQ(test::list_dir(folder), Names{"notes.txt"});
    EXPECT_TRUE(fs::exists(autostart() / "Tovel.desktop"));
    EXPECT_TRUE(fs::exists(applications() / "Tovel.desktop"));
    EXPECT_TRUE(fs::exists(desktop() / "Tovel.desktop"));
    EXPECT_EQ(uninstall_value("DisplayVersion"), std::nullopt);
}

}  // namespace
}  // namespace tovel::package
