// Whole messages: Python's own sample messages, messages its email package
// wrote for these tests, and a seeded run of broken copies of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "mail/html_text.h"
#include "mail/mime.h"

namespace tovel::mime {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const fs::path kFixtures = TOVEL_MAIL_FIXTURES;
const fs::path kSamples = TOVEL_PYTHON_EMAIL_SAMPLES;

std::vector<fs::path> samples() {
    std::vector<fs::path> out;
    if (fs::is_directory(kSamples))
        for (const auto& e : fs::directory_iterator(kSamples))
            if (e.path().filename().string().starts_with("msg_")) out.push_back(e.path());
    std::ranges::sort(out);
    return out;
}

// Every text the pages get is well-formed UTF-8 (the JSON writer refuses anything else).
void expect_valid(const OpenedMail& m, const std::string& what) {
    std::vector<std::string> texts = {m.from_name, m.from_address, m.subject,   m.text,
                                      m.html,      m.message_id,   m.references};
    texts.insert(texts.end(), m.to.begin(), m.to.end());
    texts.insert(texts.end(), m.cc.begin(), m.cc.end());
    texts.insert(texts.end(), m.attachments.begin(), m.attachments.end());
    for (const std::string& t : texts) ASSERT_TRUE(core::valid_utf8(t)) << what;
    (void)to_json(m).dump();
}

// Each chosen for its structure; TOVEL_WRITE_GOLDENS=1 writes their files anew.
const std::set<std::string> kGoldens = {"msg_01.txt", "msg_04.txt", "msg_06.txt", "msg_07.txt",
                                        "msg_13.txt", "msg_15.txt", "msg_22.txt", "msg_26.txt",
                                        "msg_32.txt", "msg_36.txt", "msg_40.txt", "msg_44.txt"};

TEST(PythonSamples, EveryOneParsesAndTheChosenKeepTheirForm) {
    const auto all = samples();
    ASSERT_GE(all.size(), 40u) << "Python's sample messages (libpython3.11-testsuite) in "
                               << kSamples;
    const bool write = std::getenv("TOVEL_WRITE_GOLDENS") != nullptr;
    std::size_t compared = 0;
    for (const fs::path& path : all) {
        const std::string name = path.filename().string();
        const OpenedMail m = parse_mime_message("gmail", 1, read_file(path), 0, "");
        expect_valid(m, name);
        if (!kGoldens.contains(name)) continue;
        const fs::path golden = kFixtures / "samples" / (path.stem().string() + ".json");
        const std::string json = to_json(m).dump(2) + "\n";
        if (write) {
            fs::create_directories(golden.parent_path());
            std::ofstream(golden, std::ios::binary) << json;
        }
        EXPECT_EQ(json, read_file(golden)) << name;
        ++compared;
    }
    EXPECT_EQ(compared, kGoldens.size());
}

TEST(GeneratedMessages, ReadAsTheirWriterMeantThem) {
    std::size_t seen = 0;
    for (const auto& e : fs::directory_iterator(kFixtures / "generated")) {
        if (e.path().extension() != ".eml") continue;
        ++seen;
        const std::string name = e.path().stem().string();
        fs::path expected_path = e.path();
        expected_path.replace_extension(".json");
        const auto want = nlohmann::json::parse(read_file(expected_path));
        const OpenedMail m = parse_mime_message("gmail", 1, read_file(e.path()), 0, "");
        expect_valid(m, name);
        EXPECT_EQ(m.from_name, want["fromName"]) << name;
        EXPECT_EQ(m.from_address, want["fromAddress"]) << name;
        EXPECT_EQ(m.to, want["to"].get<std::vector<std::string>>()) << name;
        EXPECT_EQ(m.cc, want["cc"].get<std::vector<std::string>>()) << name;
        EXPECT_EQ(m.subject, want["subject"]) << name;
        EXPECT_EQ(m.text, want["text"]) << name;
        EXPECT_EQ(m.attachments, want["attachments"].get<std::vector<std::string>>()) << name;
        for (const auto& id : want.value("embedded", nlohmann::json::array())) {
            EXPECT_EQ(m.html.find("cid:" + id.get<std::string>()), std::string::npos) << name;
            EXPECT_NE(m.html.find("data:image/png;base64,iVBORw0KGgo"), std::string::npos) << name;
        }
        for (const auto& id : want.value("notEmbedded", nlohmann::json::array()))
            EXPECT_NE(m.html.find("cid:" + id.get<std::string>()), std::string::npos) << name;
    }
    EXPECT_GE(seen, 7u);
}

// Broken copies: bytes changed, pieces of MIME syntax put in, cuts and repeats.
// Bounded and seeded, so a failure comes back the same way.
TEST(BrokenMessages, SeededRunFindsNoCrash) {
    std::vector<std::string> seeds;
    for (const fs::path& path : samples()) seeds.push_back(read_file(path));
    for (const auto& e : fs::directory_iterator(kFixtures / "generated"))
        if (e.path().extension() == ".eml") seeds.push_back(read_file(e.path()));
    ASSERT_FALSE(seeds.empty());
    const std::string pieces[] = {
        "\r\n",     "\n\n",      "--",
        "=?",       "?=",        "=?utf-8?B?",
        "=?x?Q?",   "boundary=", "Content-Type: multipart/mixed; boundary=x\r\n\r\n",
        "--x\r\n",  "<",         ">",
        "&#",       "&",         ";",
        "<script>", "<!--",      "<a href=",
        "cid:",     "\"",        "''",
        "%",        "=",         "\xff",
        "\xc3",     "\xe2\x80"};
    std::mt19937 rng(60);
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    for (int round = 0; round < 1500; ++round) {
        std::string m = seeds[pick(seeds.size())];
        const int edits = 1 + static_cast<int>(pick(8));
        for (int k = 0; k < edits && !m.empty(); ++k) {
            const std::size_t at = pick(m.size());
            switch (pick(5)) {
                case 0:
                    m[at] = static_cast<char>(pick(256));
                    break;
                case 1:
                    m.insert(at, pieces[pick(std::size(pieces))]);
                    break;
                case 2:
                    m.erase(at, pick(64));
                    break;
                case 3:
                    m.resize(at);
                    break;
                default:
                    m.insert(at, m.substr(at, pick(200)));
                    break;
            }
        }
        if (round % 3 == 0) {  // random bytes alone as well
            m.clear();
            for (std::size_t n = pick(400); n > 0; --n) m += static_cast<char>(pick(256));
        }
        const OpenedMail parsed = parse_mime_message("gmail", 1, m, 0, "");
        expect_valid(parsed, "round " + std::to_string(round));
        ASSERT_TRUE(core::valid_utf8(html_text::html_to_text(m))) << "round " << round;
        (void)parse_internal_date(m.substr(0, 40));
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace tovel::mime
