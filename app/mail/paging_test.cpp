// The rules of paging, searching and telling new mail, without a server.
#include "mail/paging.h"

#include <gtest/gtest.h>

#include <numeric>

#include "mail/gmail_check.h"
#include "mail/live_watch.h"
#include "mail/message_cache.h"
#include "mail/outlook.h"
#include "tests/support/temp_env.h"

namespace tovel::mail {
namespace {

using Uids = std::vector<std::uint32_t>;

Uids range(std::uint32_t from, std::uint32_t to) {  // from down to `to`
    Uids out;
    for (std::uint32_t u = from; u >= to && u > 0; --u) out.push_back(u);
    return out;
}

TEST(MailPaging, PagesOfOneHundredTwentyMessages) {
    Uids all(120);
    std::iota(all.begin(), all.end(), 1u);
    struct Case {
        std::optional<std::uint32_t> cursor;
        bool words;
        std::uint64_t skip;
        Uids uids;
        std::optional<std::string> next;
    };
    const Case cases[] = {
        {std::nullopt, false, 0, range(120, 71), "71"},
        {71, false, 0, range(70, 21), "21"},
        {21, false, 0, range(20, 1), std::nullopt},
        {std::nullopt, false, 30, range(90, 41), "41"},
        {std::nullopt, false, 120, {}, std::nullopt},
        {std::nullopt, false, 500, {}, std::nullopt},
        // Words: skip means nothing, a cursor still counts.
        {std::nullopt, true, 30, range(120, 71), "71"},
        {71, true, 30, range(70, 21), "21"},
        {1, false, 0, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const PageChoice page = choose_page(all, c.cursor, c.words, c.skip);
        EXPECT_EQ(page.uids, c.uids) << c.cursor.value_or(0) << " " << c.skip;
        EXPECT_EQ(page.next, c.next) << c.cursor.value_or(0) << " " << c.skip;
    }
    // Exactly fifty: one page and no more.
    EXPECT_EQ(choose_page(range(50, 1), std::nullopt, false, 0).next, std::nullopt);
    EXPECT_EQ(choose_page(Uids{1, 5, 9}, 9, false, 0).uids, (Uids{5, 1}));
}

TEST(MailPaging, Cursors) {
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"+71", 71},
        {"71", 71},
        {"4294967295", 4294967295u},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"4294967296", std::nullopt},
        {"7a", std::nullopt},
        {"abc", std::nullopt},
        {"++7", std::nullopt},
        {" 7", std::nullopt},
        {"+", std::nullopt},
    };
    for (const auto& [text, value] : cases) {
        auto read = parse_gmail_cursor(text);
        if (value)
            EXPECT_EQ(read, *value) << text;
        else
            EXPECT_EQ(read, std::unexpected(std::string("api: bad cursor"))) << text;
    }
}

TEST(MailPaging, SearchWords) {
    const std::pair<std::string, std::string> cases[] = {
        {"  lunch\tat\r\nnoon  ", "lunch at noon"},
        {"a\x01"
         "b\xC2\x85"
         "c",
         "a b c"},
        {"caf\xC3\xA9   \xE2\x80\x83 bar", "caf\xC3\xA9 bar"},
        {"\t\n", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_search_words(in), out) << in;
    // 300 characters, two bytes each: 200 characters are kept.
    std::string long_text;
    for (int i = 0; i < 300; ++i) long_text += "\xC3\xA9";
    EXPECT_EQ(normalize_search_words(long_text).size(), 400u);
}

TEST(MailPaging, PrioritySendersWidenThePrimaryInbox) {
    settings::Settings s;
    s.priorityOn = true;
    settings::PriorityPerson ana;
    ana.mail = {
        "  Ana@X.test ", "@@bo.org", "no-dot", "with space.org", std::string(121, 'a') + ".b",
        "ana@x.test",    ""};
    settings::PriorityPerson caio;
    caio.mail = {"caio+work@y.test"};
    s.priorityPeople = {ana, caio};
    s.priorityDomains = {"@Z.ORG", "bo.org", "\xC3\xA9.org"};
    const std::vector<std::string> senders = priority_senders(s);
    EXPECT_EQ(senders,
              (std::vector<std::string>{"ana@x.test", "bo.org", "caio+work@y.test", "z.org"}));
    EXPECT_EQ(
        primary_inbox_query("in:inbox category:primary", std::vector<std::string>{"a.b", "c.d"}),
        "in:inbox {category:primary from:a.b from:c.d}");
    EXPECT_EQ(primary_inbox_query("in:inbox is:unread category:primary", senders),
              "in:inbox is:unread {category:primary from:ana@x.test from:bo.org "
              "from:caio+work@y.test from:z.org}");
    EXPECT_EQ(primary_inbox_query("in:inbox category:primary", {}), "in:inbox category:primary");

    // At most forty; none with priority off.
    s.priorityDomains.clear();
    for (int i = 0; i < 50; ++i) s.priorityDomains.push_back("d" + std::to_string(i) + ".org");
    EXPECT_EQ(priority_senders(s).size(), 40u);
    EXPECT_EQ(priority_senders(s).back(), "d36.org");
    s.priorityOn = false;
    EXPECT_TRUE(priority_senders(s).empty());

    // Read afresh from the settings file each time.
    test::TempEnv env;
    EXPECT_TRUE(primary_sender_addresses().empty());
}

TEST(MailPaging, OutlookCursorsStayOnGraph) {
    const std::string base = graph_base();
    EXPECT_TRUE(is_graph_cursor(base + "/me/mailFolders/inbox/messages?%24skip=50"));
    EXPECT_FALSE(is_graph_cursor(base));
    EXPECT_FALSE(is_graph_cursor(base + "x/me"));
    EXPECT_FALSE(is_graph_cursor("https://evil.example/v1.0/me/messages"));
    EXPECT_FALSE(is_graph_cursor(""));
}

TEST(GmailSeen, FreshUidsAndTheWatermark) {
    GmailSeenState state;
    const std::uint64_t kSenders = senders_fingerprint(std::vector<std::string>{});
    // The first check only seeds.
    EXPECT_TRUE(take_fresh_uids(state, 7, kSenders, Uids{3, 9, 5}).empty());
    EXPECT_EQ(state.watermark, 9u);
    EXPECT_EQ(take_fresh_uids(state, 7, kSenders, Uids{3, 12, 9, 10}), (Uids{10, 12}));
    // Moved back into the inbox below the watermark: not new.
    EXPECT_TRUE(take_fresh_uids(state, 7, kSenders, Uids{4, 12}).empty());
    EXPECT_EQ(state.watermark, 12u);
    // The mailbox rebuilt: nothing fresh, the state seeded again.
    EXPECT_TRUE(take_fresh_uids(state, 8, kSenders, Uids{2, 30}).empty());
    EXPECT_EQ(state.uidvalidity, 8u);
    EXPECT_EQ(state.watermark, 30u);
    // Other senders: one check without fresh mail, the watermark still kept up.
    const std::uint64_t other = senders_fingerprint(std::vector<std::string>{"a.b"});
    EXPECT_NE(other, kSenders);
    EXPECT_TRUE(take_fresh_uids(state, 8, other, Uids{31}).empty());
    EXPECT_EQ(take_fresh_uids(state, 8, other, Uids{31, 32}), (Uids{32}));
    EXPECT_NE(senders_fingerprint(std::vector<std::string>{"a", "b"}),
              senders_fingerprint(std::vector<std::string>{"ab"}));
}

TEST(GmailReadAhead, SizesAndBatches) {
    constexpr std::uint32_t kMib = 1'048'576;
    std::string answer =
        "* 1 FETCH (UID 10 RFC822.SIZE 3145728)\r\n"
        "* 2 FETCH (UID 11 RFC822.SIZE 3145729)\r\n"
        "* 3 FETCH (RFC822.SIZE 5)\r\n"
        "* 4 FETCH (UID 12)\r\n"
        "* 5 FETCH (UID 13 RFC822.SIZE 0)\r\n";
    const auto records = imap_fetch_records(answer);
    using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(sizes_within_limit(records), (Pairs{{10, 3'145'728}, {13, 0}}));

    const std::pair<Pairs, std::vector<Uids>> cases[] = {
        {{{1, 5 * kMib}, {2, 5 * kMib}, {3, 5 * kMib}}, {{3}, {2}, {1}}},
        {{{1, 2 * kMib}, {2, 2 * kMib}, {3, 2 * kMib}, {4, 2 * kMib}, {5, 2 * kMib}},
         {{5, 4, 3, 2}, {1}}},
        {{{1, 9 * kMib}, {2, 1}}, {{2}, {1}}},
        {{}, {}},
    };
    for (const auto& [sizes, batches] : cases) EXPECT_EQ(read_ahead_batches(sizes), batches);
}

TEST(GmailLiveWatch, ArrivalsAndDelays) {
    EXPECT_TRUE(announces_arrival("* 5 EXISTS\r\n"));
    EXPECT_TRUE(announces_arrival("* 5 EXISTS  \r\n"));
    EXPECT_FALSE(announces_arrival("* 3 EXPUNGE\r\n"));
    EXPECT_FALSE(announces_arrival("* 2 FETCH (FLAGS (\\Seen))\r\n"));
    EXPECT_FALSE(announces_arrival("D4 OK EXISTS\r\n"));
    std::vector<long> seconds;
    for (auto d = kFirstWatchDelay; seconds.size() < 8; d = next_watch_delay(d))
        seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    EXPECT_EQ(seconds, (std::vector<long>{15, 30, 60, 120, 240, 300, 300, 300}));
}

}  // namespace
}  // namespace tovel::mail
