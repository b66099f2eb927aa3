#include <gtest/gtest.h>

#include "core/store.h"
#include "platform/registry.h"
#include "support/temp_env.h"

namespace tovel::platform {
namespace {

const std::string kKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\App.A";

TEST(FileRegistry, KeepsTypedValuesAcrossInstances) {
    test::TempEnv env;
    const auto file = env.root() / "hkcu.json";
    auto reg = file_registry(file, core::write_atomic);
    EXPECT_EQ(reg->value(kKey, "ShowBanner"), std::nullopt);
    ASSERT_TRUE(reg->set_dword(kKey, "ShowBanner", 0));
    ASSERT_TRUE(reg->set_string(kKey, "SoundFile", "Notification.Default"));
    ASSERT_TRUE(reg->set_dword(kKey, "ShowBanner", 4294967295u));

    // Another program of the user reads the same file; names ignore ASCII case.
    auto other = file_registry(file, core::write_atomic);
    EXPECT_EQ(other->value(kKey, "showbanner"), RegistryValue(std::uint32_t{4294967295u}));
    std::string upper = kKey;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(other->value(upper, "SoundFile"), RegistryValue(std::string("Notification.Default")));

    ASSERT_TRUE(other->delete_value(upper, "SOUNDFILE"));
    EXPECT_EQ(reg->value(kKey, "SoundFile"), std::nullopt);
    // Deleting what is not there is done as well.
    EXPECT_TRUE(reg->delete_value(kKey, "SoundFile"));
    EXPECT_TRUE(reg->delete_value("Software\\None", "X"));
    EXPECT_EQ(test::read_file(file).find("soundfile"), std::string::npos);
}

TEST(FileRegistry, DeletesAWholeKeyAndLeavesTheOthers) {
    test::TempEnv env;
    const auto file = env.root() / "hkcu.json";
    auto reg = file_registry(file, core::write_atomic);
    const std::string other = "Software\\Halden Voss\\Tovel";
    ASSERT_TRUE(reg->set_string(kKey, "SoundFile", "x"));
    ASSERT_TRUE(reg->set_dword(kKey, "ShowBanner", 1));
    ASSERT_TRUE(reg->set_string(other, "", "/opt/Tovel"));
    std::string upper = kKey;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(reg->delete_key(upper));
    EXPECT_EQ(reg->value(kKey, "SoundFile"), std::nullopt);
    EXPECT_EQ(reg->value(kKey, "ShowBanner"), std::nullopt);
    EXPECT_EQ(test::read_file(file).find("Notifications"), std::string::npos);
    EXPECT_EQ(reg->value(other, ""), RegistryValue(std::string("/opt/Tovel")));
    EXPECT_TRUE(reg->delete_key(kKey));  // already gone

    test::write_file(file, "{damaged");
    EXPECT_FALSE(reg->delete_key(other));
    EXPECT_EQ(test::read_file(file), "{damaged");
}

TEST(FileRegistry, NeverOverwritesADamagedFileAndReportsFailedWrites) {
    test::TempEnv env;
    const auto file = env.root() / "hkcu.json";
    test::write_file(file, "{damaged");
    auto reg = file_registry(file, core::write_atomic);
    auto set = reg->set_dword(kKey, "ShowBanner", 1);
    ASSERT_FALSE(set);
    EXPECT_NE(set.error().find("damaged"), std::string::npos);
    EXPECT_FALSE(reg->delete_value(kKey, "ShowBanner"));
    EXPECT_EQ(test::read_file(file), "{damaged");

    auto refusing = file_registry(env.root() / "other.json",
                                  [](const std::filesystem::path&, std::string_view) {
                                      return std::make_error_code(std::errc::read_only_file_system);
                                  });
    EXPECT_FALSE(refusing->set_string(kKey, "SoundFile", "x"));
    EXPECT_EQ(refusing->value(kKey, "SoundFile"), std::nullopt);
}

}  // namespace
}  // namespace tovel::platform
