#include "mail/accounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/log.h"
#include "settings/store.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_env.h"

namespace tovel::mail {
namespace {

settings::MailAccountsPref accounts(std::string gmail,
                                    std::vector<settings::ExtraMailAccount> extra,
                                    std::string outlook = {}) {
    settings::MailAccountsPref a;
    a.gmail = std::move(gmail);
    a.outlook = std::move(outlook);
    a.extra = std::move(extra);
    return a;
}

TEST(AccountSlot, ChoosesTheSlotByTheTable) {
    struct Case {
        const char* name;
        settings::MailAccountsPref accounts;
        std::string provider, address;
        std::optional<std::string> slot;
    };
    const std::vector<Case> cases = {
        {"empty record takes the main slot", accounts("", {}), "gmail", "a@x.com", "gmail"},
        {"case of the main address reused", accounts("Ana@X.com", {}), "gmail", "ana@x.COM",
         "gmail"},
        {"extra address reused ignoring case", accounts("a@x.com", {{"gmail-3", "Bo@x.com"}}),
         "gmail", "bo@X.com", "gmail-3"},
        {"next new address after 2 and 3 gets 4",
         accounts("a@x.com", {{"gmail-2", "b@x.com"}, {"gmail-3", "c@x.com"}}), "gmail", "d@x.com",
         "gmail-4"},
        {"all four taken",
         accounts("a@x.com",
                  {{"gmail-2", "b@x.com"}, {"gmail-3", "c@x.com"}, {"gmail-4", "d@x.com"}}),
         "gmail", "e@x.com", std::nullopt},
        {"emptied main slot comes back first", accounts("", {{"gmail-2", "b@x.com"}}), "gmail",
         "c@x.com", "gmail"},
        {"the gap at 3 is filled",
         accounts("a@x.com", {{"gmail-2", "b@x.com"}, {"gmail-4", "d@x.com"}}), "gmail", "c@x.com",
         "gmail-3"},
        {"outlook extras never block gmail",
         accounts("a@x.com",
                  {{"outlook-2", "o@x.com"}, {"outlook-3", "p@x.com"}, {"outlook-4", "q@x.com"}}),
         "gmail", "b@x.com", "gmail-2"},
        {"an outlook address is not a gmail slot", accounts("a@x.com", {{"outlook-2", "b@x.com"}}),
         "gmail", "b@x.com", "gmail-2"},
        {"outlook main slot", accounts("a@x.com", {}, ""), "outlook", "a@x.com", "outlook"},
        {"outlook after its main", accounts("", {{"gmail-2", "z@x.com"}}, "o@x.com"), "outlook",
         "p@x.com", "outlook-2"},
        {"same letters, other length is another address", accounts("a@x.com", {}), "gmail",
         "a@x.com ", "gmail-2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(account_slot(c.accounts, c.provider, c.address), c.slot) << c.name;
}

TEST(AccountSlot, ReservedIdsCountAsTaken) {
    const auto a = accounts("", {{"gmail-2", "b@x.com"}});
    EXPECT_EQ(account_slot(a, "gmail", "c@x.com", {"gmail"}), "gmail-3");
    EXPECT_EQ(account_slot(a, "gmail", "c@x.com", {"gmail", "gmail-3", "gmail-4"}), std::nullopt);
    // An address that already holds its slot keeps it whatever is reserved.
    EXPECT_EQ(account_slot(a, "gmail", "B@x.com", {"gmail-2"}), "gmail-2");
}

TEST(FindMailAccount, ResolvesIds) {
    const auto a =
        accounts("g@x.com", {{"gmail-2", "b@x.com"}, {"outlook-2", "p@x.com"}}, "o@x.com");
    EXPECT_EQ(find_mail_account(a, "gmail"), "g@x.com");
    EXPECT_EQ(find_mail_account(a, "outlook"), "o@x.com");
    EXPECT_EQ(find_mail_account(a, "gmail-2"), "b@x.com");
    EXPECT_EQ(find_mail_account(a, "outlook-2"), "p@x.com");
    EXPECT_EQ(find_mail_account(a, "gmail-3"), "");
    EXPECT_EQ(find_mail_account(a, "GMAIL-2"), "");
    EXPECT_EQ(mail_accounts(nullptr), settings::MailAccountsPref{});
}

TEST(GmailPasswordEntry, NamesTheCredential) {
    EXPECT_EQ(gmail_password_entry("gmail"), "gmail-app-password");
    EXPECT_EQ(gmail_password_entry("gmail-2"), "gmail-app-password-2");
    EXPECT_EQ(gmail_password_entry("gmail-4"), "gmail-app-password-4");
    EXPECT_EQ(gmail_password_entry("outlook"), "gmail-app-password");
}

TEST(ValidMailAddress, ChecksPlausibility) {
    const std::string local(250, 'a');
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"a@b", true},
        {"ana.silva@example.com", true},
        {"a@b@c", true},
        {"@ab", false},
        {"ab@", false},
        {"ab", false},
        {"", false},
        {"a b@c", false},
        {"a\t@c", false},
        {"a\xC2\xA0@c", false},      // no-break space
        {"a@c\xE3\x80\x80", false},  // ideographic space
        {"a\x01@c", false},
        {"a\x7F@c", false},
        {"a\xC2\x85@c", false},  // next line: a C1 control and white space
        {"a\xC2\x90@c", false},  // a C1 control
        {"jos\xC3\xA9@c", true},
        {local + "@b.c", true},    // 254 bytes
        {local + "@b.cd", false},  // 255 bytes
    };
    for (const Case& c : cases) EXPECT_EQ(valid_mail_address(c.text), c.valid) << c.text;
    for (char bad : std::string("<>(),;:\"[]\\"))
        EXPECT_FALSE(valid_mail_address(std::string("a") + bad + "@b")) << bad;
}

TEST(Records, WriteTheirFieldsInOrder) {
    EXPECT_EQ(to_json(ConnectedAccount{"gmail-2", "gmail", "a@b"}).dump(),
              R"({"id":"gmail-2","provider":"gmail","address":"a@b"})");
    InboxSnapshot snap;
    snap.account = "gmail";
    snap.status = "ok";
    snap.items.push_back({"gmail", 4000000000u, "Ana", "ana@x", "Oi", 1735689600123, true, "Bo"});
    snap.total = 7;
    snap.fresh = {4000000000u};
    EXPECT_EQ(
        to_json(snap).dump(),
        R"({"account":"gmail","folder":"inbox","status":"ok","items":[{"account":"gmail",)"
        R"("uid":4000000000,"fromName":"Ana","fromAddress":"ana@x","subject":"Oi",)"
        R"("date":1735689600123,"unread":true,"toName":"Bo"}],"total":7,"fresh":[4000000000]})");
    EXPECT_EQ(to_json(InboxSnapshot{}).dump(),
              R"({"account":"","folder":"inbox","status":"none","items":[],"total":0,"fresh":[]})");
}

TEST(InboxStale, KeepsOnePendingWakeUp) {
    while (wait_inbox_wake(std::chrono::milliseconds(0))) {
    }
    (void)take_inbox_stale();
    EXPECT_FALSE(wait_inbox_wake(std::chrono::milliseconds(0)));
    mark_inbox_stale();
    mark_inbox_stale();
    EXPECT_TRUE(take_inbox_stale());
    EXPECT_FALSE(take_inbox_stale());
    EXPECT_TRUE(wait_inbox_wake(std::chrono::milliseconds(0)));
    EXPECT_FALSE(wait_inbox_wake(std::chrono::milliseconds(0)));  // several count as one

    std::thread waker([] { mark_inbox_stale(); });
    EXPECT_TRUE(wait_inbox_wake(std::chrono::seconds(10)));
    waker.join();
}

TEST(SaveMailAccount, StoresWritesAndAnnounces) {
    test::TempEnv env;
    test::FakeHost host;
    settings::SettingsStore store(settings::Settings{});
    EXPECT_EQ(save_mail_account(store, &host, "gmail", "a@x.com"), std::nullopt);
    EXPECT_EQ(save_mail_account(store, &host, "gmail-3", "c@x.com"), std::nullopt);
    EXPECT_EQ(save_mail_account(store, &host, "outlook-2", "o@x.com"), std::nullopt);
    EXPECT_EQ(save_mail_account(store, &host, "gmail-3", "C2@x.com"), std::nullopt);
    EXPECT_EQ(save_mail_account(store, &host, "outlook", "p@x.com"), std::nullopt);
    const auto a = mail_accounts(&store);
    EXPECT_EQ(a.gmail, "a@x.com");
    EXPECT_EQ(a.outlook, "p@x.com");
    ASSERT_EQ(a.extra.size(), 2u);
    EXPECT_EQ(a.extra[0], (settings::ExtraMailAccount{"gmail-3", "C2@x.com"}));
    EXPECT_EQ(a.extra[1], (settings::ExtraMailAccount{"outlook-2", "o@x.com"}));
    EXPECT_NE(test::read_file(core::settings_path()).find("C2@x.com"), std::string::npos);
    host.drain();
    auto last = host.events().back();
    EXPECT_EQ(last.event, "settings-changed");
    EXPECT_EQ(last.payload["mailAccounts"]["outlook"], "p@x.com");
}

TEST(SaveMailAccount, AFailedWriteKeepsTheAccountAndTellsThePages) {
    test::TempEnv env;
    test::FakeHost host;
    // A file where the data folder should be: settings.json cannot be written.
    test::write_file(core::data_dir(), "not a folder");
    settings::SettingsStore store(settings::Settings{});
    auto failure = save_mail_account(store, &host, "gmail", "a@x.com");
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->empty());
    EXPECT_EQ(mail_accounts(&store).gmail, "a@x.com");
    host.drain();
    ASSERT_FALSE(host.events().empty());
    EXPECT_EQ(host.events().back().event, "settings-changed");
    EXPECT_NE(test::read_file(core::local_dir() / "tovel.log").find("could not save settings: "),
              std::string::npos);
}

TEST(SlotReservations, ConcurrentConnectsNeverShareASlot) {
    test::TempEnv env;
    settings::SettingsStore store(settings::Settings{});
    SlotReservations reservations;
    auto first = reservations.reserve(store, "gmail", "a@x.com");
    auto second = reservations.reserve(store, "gmail", "b@x.com");
    auto again = reservations.reserve(store, "gmail", "A@x.com");
    ASSERT_TRUE(first && second && again);
    EXPECT_EQ(first->id(), "gmail");
    EXPECT_EQ(second->id(), "gmail-2");
    EXPECT_EQ(again->id(), "gmail");  // the same address shares its slot
    auto third = reservations.reserve(store, "gmail", "c@x.com");
    auto fourth = reservations.reserve(store, "gmail", "d@x.com");
    ASSERT_TRUE(third && fourth);
    EXPECT_EQ(third->id(), "gmail-3");
    EXPECT_EQ(fourth->id(), "gmail-4");
    EXPECT_FALSE(reservations.reserve(store, "gmail", "e@x.com"));
    EXPECT_EQ(reservations.reserve(store, "outlook", "e@x.com")->id(), "outlook");
    // A connect that gives up frees its slot.
    second.reset();
    auto fifth = reservations.reserve(store, "gmail", "e@x.com");
    ASSERT_TRUE(fifth);
    EXPECT_EQ(fifth->id(), "gmail-2");
    // "gmail" stays reserved while one of its two holds lasts.
    first.reset();
    EXPECT_EQ(reservations.reserve(store, "gmail", "f@x.com"), std::nullopt);
}

}  // namespace
}  // namespace tovel::mail
