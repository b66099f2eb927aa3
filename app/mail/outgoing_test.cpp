#include "mail/outgoing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/base64.h"
#include "core/log.h"
#include "tests/support/programs.h"
#include "tests/support/temp_env.h"

namespace tovel::mail {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using core::Json;

// 2026-12-27 22:30:45.123456789 UTC, a Sunday, in process 1234.
const MessageStamp kStamp{
    system_clock::time_point(duration_cast<system_clock::duration>(
        sys_days{2026y / 12 / 27}.time_since_epoch() + 22h + 30min + 45s + 123456789ns)),
    1234};
const std::string kBoundary = "tovel-18f53cf40edd5f15-4d2";

// Python's email package, as the receiving side reads the message.
Json read_back(const std::string& message) {
    auto out = test::run_program({"/usr/bin/python3", TOVEL_MAIL_FIXTURES "/read_message.py"}, {},
                                 message, 60s);
    if (!out) {
        ADD_FAILURE() << "read_message.py failed";
        return Json::object();
    }
    return Json::parse(*out);
}

std::string decoded(const Json& part) {
    return core::decode_base64(part.at("data").get<std::string>()).value_or("<bad base64>");
}

// The header fields of a message, each with its folded continuation lines.
std::vector<std::string> header_lines(const std::string& message) {
    std::vector<std::string> lines;
    for (std::size_t at = 0;;) {
        const std::size_t end = message.find("\r\n", at);
        if (end == std::string::npos || end == at) break;
        const std::string line = message.substr(at, end - at);
        if (!lines.empty() && line.starts_with(' '))
            lines.back() += "\r\n" + line;
        else
            lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

std::vector<std::string> physical_lines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

class Outgoing : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(inbox_);
        test::write_file(inbox_ / "relatório.pdf", "%PDF-1.4 test");
    }
    OutgoingMail mail() const {
        OutgoingMail m;
        m.from = "gmail";
        m.to = {"bia@x.test"};
        m.subject = "Hello";
        m.body = "Hi";
        return m;
    }
    std::expected<std::string, std::string> build(const OutgoingMail& m,
                                                  const std::vector<MailAttachment>& carried = {}) {
        return build_outgoing_message("ana@x.test", m, carried, kStamp);
    }

    test::TempEnv env_;
    fs::path inbox_ = core::inbox_dir();
};

TEST_F(Outgoing, AReplyWithAFileIsWrittenByteForByte) {
    OutgoingMail m = mail();
    m.to = {"bia@x.test", "caio@y.test"};
    m.subject = "Re: Relatório de dezembro";
    m.body = "Olá, Ana!\nSegue o relatório.\r\n";
    m.attachment = (inbox_ / "relatório.pdf").string();
    m.in_reply_to = " <a1@x.test> ";
    m.references = "<r0@x.test> <a1@x.test>";
    auto built = build(m);
    ASSERT_TRUE(built) << built.error();
    const std::string want =
        "From: ana@x.test\r\n"
        "To: bia@x.test, caio@y.test\r\n"
        "Subject: =?UTF-8?B?UmU6IFJlbGF0w7NyaW8gZGUgZGV6ZW1icm8=?=\r\n"
        "Date: Sun, 27 Dec 2026 22:30:45 +0000\r\n"
        "In-Reply-To: <a1@x.test>\r\n"
        "References: <r0@x.test> <a1@x.test>\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"" +
        kBoundary +
        "\"\r\n"
        "\r\n"
        "--" +
        kBoundary +
        "\r\n"
        "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "T2zDoSwgQW5hIQ0KU2VndWUgbyByZWxhdMOzcmlvLg0K\r\n"
        "--" +
        kBoundary +
        "\r\n"
        "Content-Type: application/pdf; name=\"relat_rio.pdf\"\r\n"
        "Content-Disposition: attachment; filename=\"relat_rio.pdf\"; "
        "filename*=UTF-8''relat%C3%B3rio.pdf\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "JVBERi0xLjQgdGVzdA==\r\n"
        "--" +
        kBoundary + "--\r\n";
    EXPECT_EQ(*built, want);

    const Json back = read_back(*built);
    EXPECT_EQ(back["subject"], "Re: Relatório de dezembro");
    EXPECT_EQ(back["to"], Json::array({"bia@x.test", "caio@y.test"}));
    EXPECT_EQ(back["dateParsed"], "2026-12-27T22:30:45+00:00");
    EXPECT_EQ(back["boundary"], kBoundary);
    EXPECT_EQ(back["defects"], Json::array());
    ASSERT_EQ(back["parts"].size(), 2u);
    EXPECT_EQ(decoded(back["parts"][0]), "Olá, Ana!\r\nSegue o relatório.\r\n");
    EXPECT_EQ(back["parts"][1]["filename"], "relat_rio.pdf");
    EXPECT_EQ(back["parts"][1]["filenameStar"], "relatório.pdf");
    EXPECT_EQ(decoded(back["parts"][1]), "%PDF-1.4 test");

    // Without attachments the text part follows the headers.
    auto plain = build(mail());
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain,
              "From: ana@x.test\r\nTo: bia@x.test\r\nSubject: Hello\r\n"
              "Date: Sun, 27 Dec 2026 22:30:45 +0000\r\nMIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\nSGk=\r\n");
}

TEST_F(Outgoing, TheCasesAsTheReceivingSideReadsThem) {
    const fs::path outside = env_.root() / "outside.txt";
    test::write_file(outside, "secret");
    fs::create_symlink(outside, inbox_ / "leave.txt");
    test::write_file(inbox_ / "plano\"é.txt", "plan");
    test::write_file(inbox_ / "SCAN.PDF", "scan");
    test::write_file(inbox_ / "exact.bin", "");
    fs::resize_file(inbox_ / "exact.bin", kMaxAttachmentBytes);
    test::write_file(inbox_ / "over.bin", "");
    fs::resize_file(inbox_ / "over.bin", kMaxAttachmentBytes + 1);

    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty += "é";
    std::string refs = "garbage <no-at> ";
    for (int i = 1; i <= 30; ++i) refs += "<m" + std::to_string(i) + "@x.test> ";
    std::vector<std::string> sixty;
    for (int i = 0; i < 60; ++i) sixty.push_back("recipient" + std::to_string(i) + "@example.com");
    const std::string long_id = "<" + std::string(244, 'i') + "@x.test>";  // 253 bytes
    const std::string id_250 = "<" + std::string(241, 'i') + "@x.test>";

    struct Case {
        const char* name;
        std::function<void(OutgoingMail&)> set;
        std::string error;  // empty: built
        std::function<void(const std::string& raw, const Json& back)> check = {};
        bool python = true;
    };
    const std::vector<Case> cases = {
        {"50 two-byte characters: words of 44, 44 and 12 bytes",
         [&](OutgoingMail& m) { m.subject = fifty; }, "",
         [&](const std::string& raw, const Json& back) {
             EXPECT_EQ(back["subject"], fifty);
             const std::string line = header_lines(raw)[2];
             std::vector<std::size_t> sizes;
             for (std::size_t at = 0; (at = line.find("=?UTF-8?B?", at)) != std::string::npos;) {
                 at += 10;
                 const std::size_t end = line.find("?=", at);
                 sizes.push_back(core::decode_base64(line.substr(at, end - at))->size());
             }
             EXPECT_EQ(sizes, (std::vector<std::size_t>{44, 44, 12}));
             EXPECT_EQ(physical_lines(line).size(), 3u);
             EXPECT_NE(line.find("?=\r\n =?UTF-8?B?"), std::string::npos);
         }},
        {"a plain subject stays as it is; a line break becomes a blank",
         [](OutgoingMail& m) { m.subject = "Hello\r\nBcc: eve@x.test"; }, "",
         [](const std::string& raw, const Json& back) {
             EXPECT_EQ(header_lines(raw)[2], "Subject: Hello  Bcc: eve@x.test");
             EXPECT_EQ(back["subject"], "Hello  Bcc: eve@x.test");
         }},
        {"a body of 57 bytes is one line of 76",
         [](OutgoingMail& m) { m.body = std::string(57, 'a'); }, "",
         [](const std::string& raw, const Json& back) {
             EXPECT_NE(raw.find("\r\n\r\n" + core::encode_base64(std::string(57, 'a')) + "\r\n"),
                       std::string::npos);
             EXPECT_EQ(core::encode_base64(std::string(57, 'a')).size(), 76u);
             EXPECT_EQ(decoded(back["parts"][0]), std::string(57, 'a'));
         }},
        {"a body of 58 bytes is 76 and 4", [](OutgoingMail& m) { m.body = std::string(58, 'a'); },
         "",
         [](const std::string& raw, const Json& back) {
             const std::string b64 = core::encode_base64(std::string(58, 'a'));
             EXPECT_NE(raw.find("\r\n\r\n" + b64.substr(0, 76) + "\r\n" + b64.substr(76) + "\r\n"),
                       std::string::npos);
             EXPECT_EQ(b64.size() - 76, 4u);
             EXPECT_EQ(decoded(back["parts"][0]), std::string(58, 'a'));
         }},
        {"LF and CRLF both become CRLF; a lone CR stays",
         [](OutgoingMail& m) { m.body = "one\ntwo\r\nthree\rfour"; }, "",
         [](const std::string&, const Json& back) {
             EXPECT_EQ(decoded(back["parts"][0]), "one\r\ntwo\r\nthree\rfour");
         }},
        {"a name with a quote and an accented letter",
         [&](OutgoingMail& m) { m.attachment = (inbox_ / "plano\"é.txt").string(); }, "",
         [](const std::string& raw, const Json& back) {
             EXPECT_NE(raw.find("Content-Type: text/plain; name=\"plano__.txt\"\r\n"
                                "Content-Disposition: attachment; filename=\"plano__.txt\"; "
                                "filename*=UTF-8''plano%22%C3%A9.txt\r\n"),
                       std::string::npos);
             EXPECT_EQ(back["parts"][1]["filename"], "plano__.txt");
             EXPECT_EQ(back["parts"][1]["filenameStar"], "plano\"é.txt");
             EXPECT_EQ(decoded(back["parts"][1]), "plan");
         }},
        {"PDF in capitals", [&](OutgoingMail& m) { m.attachment = (inbox_ / "SCAN.PDF").string(); },
         "",
         [](const std::string&, const Json& back) {
             EXPECT_EQ(back["parts"][1]["type"], "application/pdf");
             EXPECT_EQ(back["parts"][1]["filename"], "SCAN.PDF");
         }},
        {"a file outside the drop folder",
         [&](OutgoingMail& m) { m.attachment = outside.string(); }, "attachment"},
        {"the drop folder itself", [&](OutgoingMail& m) { m.attachment = inbox_.string(); },
         "attachment"},
        {"a link that leaves the folder",
         [&](OutgoingMail& m) { m.attachment = (inbox_ / "leave.txt").string(); }, "attachment"},
        {"a path through the folder and out again",
         [&](OutgoingMail& m) {
             m.attachment = (inbox_ / ".." / ".." / ".." / "outside.txt").string();
         },
         "attachment"},
        {"a file that is not there",
         [&](OutgoingMail& m) { m.attachment = (inbox_ / "gone.txt").string(); }, "attachment"},
        {"exactly 26,214,400 bytes",
         [&](OutgoingMail& m) { m.attachment = (inbox_ / "exact.bin").string(); }, "",
         [](const std::string& raw, const Json&) {
             EXPECT_GT(raw.size(), kMaxAttachmentBytes / 3 * 4);
             EXPECT_NE(raw.find("Content-Type: application/octet-stream; name=\"exact.bin\""),
                       std::string::npos);
         },
         false},
        {"one byte more", [&](OutgoingMail& m) { m.attachment = (inbox_ / "over.bin").string(); },
         "tooBig"},
        {"inReplyTo without @",
         [](OutgoingMail& m) {
             m.in_reply_to = "<no-at>";
             m.references = "<a@x.test>";
         },
         "",
         [](const std::string& raw, const Json& back) {
             EXPECT_EQ(raw.find("In-Reply-To"), std::string::npos);
             EXPECT_EQ(raw.find("References"), std::string::npos);
             EXPECT_TRUE(back["inReplyTo"].is_null());
         }},
        {"inReplyTo with a blank", [](OutgoingMail& m) { m.in_reply_to = "<a b@x.test>"; }, "",
         [](const std::string& raw, const Json&) {
             EXPECT_EQ(raw.find("In-Reply-To"), std::string::npos);
         }},
        {"inReplyTo of 251 bytes",
         [&](OutgoingMail& m) { m.in_reply_to = "<" + std::string(242, 'i') + "@x.test>"; }, "",
         [](const std::string& raw, const Json&) {
             EXPECT_EQ(raw.find("In-Reply-To"), std::string::npos);
         }},
        {"inReplyTo of 250 bytes", [&](OutgoingMail& m) { m.in_reply_to = id_250; }, "",
         [&](const std::string& raw, const Json& back) {
             EXPECT_NE(
                 raw.find("\r\nIn-Reply-To: " + id_250 + "\r\nReferences: " + id_250 + "\r\n"),
                 std::string::npos);
             EXPECT_EQ(back["inReplyTo"], id_250);
         }},
        {"30 references: the last 20 of the 29 others, then the id",
         [&](OutgoingMail& m) {
             m.in_reply_to = "<m7@x.test>";
             m.references = refs;
         },
         "",
         [](const std::string& raw, const Json& back) {
             std::string want = "References:";
             Json ids = Json::array();
             for (int i = 11; i <= 30; ++i) {
                 if (i == 7) continue;
                 want += " <m" + std::to_string(i) + "@x.test>";
                 ids.push_back("<m" + std::to_string(i) + "@x.test>");
             }
             // 30 - 10 = 20 after m7 is taken out: m11 … m30.
             want += " <m7@x.test>";
             ids.push_back("<m7@x.test>");
             EXPECT_EQ(header_lines(raw)[5], want);
             EXPECT_EQ(back["references"], ids);
         }},
        {"21 long ids fold between ids, never past 998 octets",
         [&](OutgoingMail& m) {
             m.in_reply_to = id_250;
             std::string many;
             for (int i = 0; i < 20; ++i)
                 many += "<" + std::string(240, 'a' + i) + "@x.test> ";  // 249 bytes each
             m.references = many;
         },
         "",
         [](const std::string& raw, const Json& back) {
             const std::string line = header_lines(raw)[5];
             const auto lines = physical_lines(line);
             EXPECT_GT(lines.size(), 1u);
             for (const std::string& l : lines) EXPECT_LE(l.size(), kMaxLineOctets) << l.size();
             EXPECT_EQ(back["references"].size(), 21u);
             EXPECT_EQ(back["defects"], Json::array());
         }},
        {"60 recipients fold after a comma, never past 998 octets",
         [&](OutgoingMail& m) { m.to = sixty; }, "",
         [&](const std::string& raw, const Json& back) {
             const std::string line = header_lines(raw)[1];
             const auto lines = physical_lines(line);
             EXPECT_GT(lines.size(), 1u);
             for (std::size_t i = 0; i < lines.size(); ++i) {
                 EXPECT_LE(lines[i].size(), kMaxLineOctets);
                 if (i + 1 < lines.size()) {
                     EXPECT_TRUE(lines[i].ends_with(",")) << lines[i];
                 }
                 if (i > 0) {
                     EXPECT_TRUE(lines[i].starts_with(" recipient")) << lines[i];
                 }
             }
             // Unfolded it is the plain list.
             std::string unfolded = line;
             for (std::size_t at; (at = unfolded.find("\r\n")) != std::string::npos;)
                 unfolded.erase(at, 2);
             std::string plain = "To: " + sixty[0];
             for (std::size_t i = 1; i < sixty.size(); ++i) plain += ", " + sixty[i];
             EXPECT_EQ(unfolded, plain);
             EXPECT_EQ(back["to"], Json(sixty));
         }},
        {"no recipient", [](OutgoingMail& m) { m.to.clear(); }, "api: invalid recipient"},
        {"a recipient with a line break",
         [](OutgoingMail& m) {
             m.to = {"bia@x.test", "eve@x.test\r\nBcc: x@y.z"};
         },
         "api: invalid recipient"},
        {"a recipient in brackets", [&](OutgoingMail& m) { m.to = {long_id}; },
         "api: invalid recipient"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutgoingMail m = mail();
        c.set(m);
        auto built = build(m);
        if (!c.error.empty()) {
            EXPECT_EQ(built, std::unexpected(c.error));
            continue;
        }
        ASSERT_TRUE(built) << built.error();
        for (const std::string& line : header_lines(*built))
            for (const std::string& l : physical_lines(line)) EXPECT_LE(l.size(), kMaxLineOctets);
        c.check(*built, c.python ? read_back(*built) : Json::object());
    }
}

TEST_F(Outgoing, CarriedAttachmentsFollowTheUsersFileWithinTheLimit) {
    const std::string forwarded =
        "From: c@x.test\r\nSubject: fw\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nthe text\r\n"
        "--b\r\nContent-Type: image/png; name=\"a.png\"\r\nContent-Disposition: attachment\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n"
        "--b\r\nContent-Type: text/csv\r\nContent-Disposition: attachment; "
        "filename=\"b.csv\"\r\n\r\n"
        "x,y\r\n"
        "--b--\r\n";
    const auto carried = forwarded_attachments(forwarded);
    ASSERT_EQ(carried.size(), 2u);
    EXPECT_EQ(carried[0], (MailAttachment{"a.png", "image/png", std::string("\x89PNG", 4)}));
    EXPECT_EQ(carried[1].name, "b.csv");
    EXPECT_EQ(carried[1].content_type, "text/csv");
    EXPECT_TRUE(forwarded_attachments("Subject: x\r\n\r\nplain").empty());

    OutgoingMail m = mail();
    m.attachment = (inbox_ / "relatório.pdf").string();
    auto built = build(m, carried);
    ASSERT_TRUE(built) << built.error();
    const Json back = read_back(*built);
    ASSERT_EQ(back["parts"].size(), 4u);
    EXPECT_EQ(back["parts"][1]["filenameStar"], "relatório.pdf");
    EXPECT_EQ(back["parts"][2]["filenameStar"], "a.png");
    EXPECT_EQ(decoded(back["parts"][2]), std::string("\x89PNG", 4));
    EXPECT_EQ(back["parts"][3]["type"], "text/csv");

    // Together over the limit, though each is within it.
    std::vector<MailAttachment> big = {{"a", "x/y", std::string(kMaxAttachmentBytes - 12, 'a')}};
    EXPECT_EQ(build(m, big), std::unexpected(std::string("tooBig")));
    big[0].data.resize(kMaxAttachmentBytes - 13);  // the user's file has 13 bytes
    EXPECT_TRUE(build(m, big));
}

TEST(OutgoingParts, DatesBoundariesAndLines) {
    const std::pair<system_clock::time_point, const char*> dates[] = {
        {system_clock::time_point{}, "Thu, 01 Jan 1970 00:00:00 +0000"},
        {sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999ms, "Thu, 29 Feb 2024 23:59:59 +0000"},
        {sys_days{2000y / 1 / 3} + 7h + 5min + 9s, "Mon, 03 Jan 2000 07:05:09 +0000"},
    };
    for (const auto& [t, want] : dates) EXPECT_EQ(mail_date(t), want);
    EXPECT_EQ(mail_boundary(kStamp), kBoundary);
    EXPECT_EQ(mail_boundary({system_clock::time_point{} + 255ns, 0xABCDEF}), "tovel-ff-abcdef");

    EXPECT_EQ(base64_lines(""), "");
    EXPECT_EQ(base64_lines("a"), "YQ==");
    // Lines cross the encoder's blocks of 57 × 1,024 bytes unchanged.
    const std::string data(57 * 1024 * 2 + 100, '\xfe');
    const std::string lined = base64_lines(data);
    const auto lines = physical_lines(lined);
    ASSERT_EQ(lines.size(), 2048u + 2u);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) ASSERT_EQ(lines[i].size(), 76u);
    std::string joined;
    for (const auto& l : lines) joined += l;
    EXPECT_EQ(joined, core::encode_base64(data));
}

TEST(OutgoingParts, NamesTypesAndIds) {
    const std::pair<const char*, const char*> types[] = {
        {"a.md", "text/plain"},
        {"notes.TXT", "text/plain"},
        {"page.HtM", "text/html"},
        {"x.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"x.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"a.tar.gz", "application/octet-stream"},
        {"Makefile", "application/octet-stream"},
        {"foto.JPEG", "image/jpeg"},
        {"drawing.svg", "image/svg+xml"},
        {".pdf", "application/pdf"},
        {"trailing.", "application/octet-stream"},
    };
    for (const auto& [name, type] : types) EXPECT_EQ(attachment_content_type(name), type) << name;

    EXPECT_EQ(quoted_file_name("a b\\c\tç.txt"), "a b_c__.txt");
    EXPECT_EQ(encoded_file_name("a b!#$&+-.^_`|~ç"), "a%20b!#$&+-.^_`|~%C3%A7");
    EXPECT_EQ(header_safe("a\rb\nc\r\nd"), "a b c  d");
    EXPECT_EQ(encode_subject(""), "");
    EXPECT_EQ(encode_subject("ç"), "=?UTF-8?B?w6c=?=");

    const std::pair<std::string, std::optional<std::string>> ids[] = {
        {" <a@b> \t", "<a@b>"},        {"<a@b", std::nullopt},
        {"a@b>", std::nullopt},        {"<ab>", std::nullopt},
        {"<a<b@c>", std::nullopt},     {"<a\x01@b>", std::nullopt},
        {"<a\u0085@b>", std::nullopt}, {"<a\u00a0@b>", std::nullopt},
        {"<açb@c>", "<açb@c>"},        {"", std::nullopt},
    };
    for (const auto& [text, want] : ids) EXPECT_EQ(valid_message_id(text), want) << text;
}

TEST(OutgoingParts, DotStuffing) {
    const std::pair<std::string, std::string> cases[] = {
        {".a\r\n..b\r\nc.\r\n", "..a\r\n...b\r\nc.\r\n.\r\n"},
        {"x\r\n.\r\n", "x\r\n..\r\n.\r\n"},
        {"no end", "no end\r\n.\r\n"},
        {"a\n.b", "a\n..b\r\n.\r\n"},
        {"", "\r\n.\r\n"},
        {"ends\r\n", "ends\r\n.\r\n"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(smtp_dot_stuff(text), want) << text;
}

TEST(OutgoingParts, ReadsTheArgumentByItsKeys) {
    auto full = read_outgoing_mail(Json::parse(R"({"from":"gmail-2","to":["a@b.c","d@e.f"],
        "subject":"s","body":"b","attachment":"/p","inReplyTo":"<i@x>","references":"<r@x>",
        "forwardUid":7,"forwardFolder":"sent","draftUid":4294967295})"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->from, "gmail-2");
    EXPECT_EQ(full->to, (std::vector<std::string>{"a@b.c", "d@e.f"}));
    EXPECT_EQ(full->attachment, "/p");
    EXPECT_EQ(full->forward_uid, 7u);
    EXPECT_EQ(full->forward_folder, "sent");
    EXPECT_EQ(full->draft_uid, 4294967295u);
    auto nulls = read_outgoing_mail(Json::parse(R"({"from":"gmail","to":[],"subject":"","body":"",
        "attachment":null,"inReplyTo":null,"references":null,"forwardUid":null,
        "forwardFolder":null,"draftUid":null})"));
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->attachment || nulls->forward_uid || nulls->draft_uid);

    const std::pair<const char*, const char*> bad[] = {
        {R"([])", "invalid type: sequence, expected struct OutgoingMail"},
        {R"({"to":[],"subject":"","body":""})", "missing field `from`"},
        {R"({"from":"g","subject":"","body":""})", "missing field `to`"},
        {R"({"from":"g","to":"a@b.c","subject":"","body":""})",
         "invalid type: string \"a@b.c\", expected a sequence"},
        {R"({"from":"g","to":[1],"subject":"","body":""})",
         "invalid type: integer `1`, expected a string"},
        {R"({"from":"g","to":[],"body":""})", "missing field `subject`"},
        {R"({"from":"g","to":[],"subject":"","body":"","forwardUid":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"from":"g","to":[],"subject":"","body":"","draftUid":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"from":"g","to":[],"subject":"","body":"","draftUid":"3"})",
         "invalid type: string \"3\", expected u32"},
        {R"({"from":"g","to":[],"subject":"","body":"","attachment":5})",
         "invalid type: integer `5`, expected a string"},
    };
    for (const auto& [json, why] : bad)
        EXPECT_EQ(read_outgoing_mail(Json::parse(json)), std::unexpected(std::string(why))) << json;
}

}  // namespace
}  // namespace tovel::mail
