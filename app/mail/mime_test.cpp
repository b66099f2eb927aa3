#include "mail/mime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.h"

namespace tovel::mime {
namespace {

OpenedMail parse(std::string_view raw) { return parse_mime_message("gmail", 7, raw, 0, ""); }

// A multipart body of `parts`, each a whole part with its header lines.
std::string multipart(std::string_view type, std::string_view boundary,
                      const std::vector<std::string>& parts) {
    std::string out = "Content-Type: multipart/" + std::string(type) + "; boundary=\"" +
                      std::string(boundary) + "\"\r\n\r\npreamble\r\n";
    for (const std::string& p : parts) out += "--" + std::string(boundary) + "\r\n" + p + "\r\n";
    return out + "--" + std::string(boundary) + "--\r\nepilogue\r\n";
}

TEST(DecodeHeaderText, EncodedWords) {
    const std::pair<std::string, std::string> cases[] = {
        {"=?utf-8?Q?Ol=C3=A1?= =?utf-8?B?bXVuZG8=?=", "Ol\u00e1mundo"},
        {"=?utf-8?Q?a?=\r\n\t =?utf-8?Q?b?=", "ab"},
        {"=?utf-8?Q?Caf=C3=A9?= com leite", "Caf\u00e9 com leite"},
        {"Re: =?utf-8?Q?x?= and =?utf-8?Q?y?=", "Re: x and y"},
        {"=?utf-8?q?a_=C3=A9?=", "a \u00e9"},
        {"=?iso-8859-1?Q?caf=E9?=", "caf\u00e9"},
        {"=?UTF-8*pt?Q?ol=C3=A1?=", "ol\u00e1"},
        {"=?utf-8?X?abc?=", "=?utf-8?X?abc?="},
        {"=?utf-8?B?bXVuZG8?=", "=?utf-8?B?bXVuZG8?="},
        {"=?utf-8?Q?two words?=", "=?utf-8?Q?two words?="},
        {"=?utf 8?Q?x?=", "=?utf 8?Q?x?="},
        {"=?broken =?utf-8?Q?ok?=", "=?broken ok"},
        {"=?utf-8?Q?end", "=?utf-8?Q?end"},
        {"=?koi8-r?B?9MXT1A==?=", "\ufffd\ufffd\ufffd\ufffd"},
        {"  plain  ", "plain"},
        {"", ""},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(decode_header_text(value), text) << value;
}

TEST(HeaderFields, BlockMailboxesAndParams) {
    const HeaderMap h = parse_header_block(
        "Subject: first\r\nX-Long: one\r\n\ttwo\r\n  three\r\nsubject: second\r\n"
        "no colon line\r\n continued nothing\r\nCONTENT-Type :  text/plain ; Charset=\"UTF-8\"\r\n"
        "Bad: \xff\r\n");
    EXPECT_EQ(header_value(h, "subject"), "first");
    EXPECT_EQ(header_value(h, "x-long"), "one two three");
    EXPECT_EQ(header_value(h, "content-type"), "text/plain ; Charset=\"UTF-8\"");
    EXPECT_EQ(header_value(h, "bad"), "\ufffd");
    EXPECT_EQ(header_value(h, "missing"), "");
    EXPECT_EQ(h.size(), 4u);

    const std::pair<std::string, Mailbox> boxes[] = {
        {"\"Ana Souza\" <ana@example.com>", {"Ana Souza", "ana@example.com"}},
        {"ana@example.com", {"", "ana@example.com"}},
        {"=?utf-8?Q?Jo=C3=A3o?= <joao@example.com>", {"Jo\u00e3o", "joao@example.com"}},
        {"broken > order <", {"", "broken > order <"}},
    };
    for (const auto& [value, box] : boxes) {
        const Mailbox m = parse_mailbox(value);
        EXPECT_EQ(m.name, box.name) << value;
        EXPECT_EQ(m.address, box.address) << value;
    }
    EXPECT_EQ(parse_address_list("\"Souza, Ana\" <ana@x.com>, bob@y.com, undisclosed-recipients:;"),
              (std::vector<std::string>{"ana@x.com", "bob@y.com"}));
    EXPECT_TRUE(parse_address_list("").empty());

    const Params p =
        parse_header_params(" Attachment ; FileName=\"\"a b.pdf\"\" ; size=1; x; size=2");
    EXPECT_EQ(p.value, "attachment");
    EXPECT_EQ(p.params.at("filename"), "a b.pdf");
    EXPECT_EQ(p.params.at("size"), "2");
    EXPECT_EQ(p.params.size(), 2u);
}

TEST(BodyDecoding, TransferEncodingsAndCharsets) {
    EXPECT_EQ(decode_quoted_printable("soft=\r\nbreak=\nhere =3d=3D =zz =4", true),
              "softbreakhere == =zz =4");
    EXPECT_EQ(decode_quoted_printable("a=\r\nb", false), "a=\r\nb");
    const std::string long_text(200, 'x');
    std::string wrapped;
    const std::string encoded = core::encode_base64(long_text);
    for (std::size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\r\n";
    EXPECT_EQ(decode_transfer_encoding(wrapped, " BASE64 "), long_text);
    EXPECT_EQ(decode_transfer_encoding("bXVuZG8", "base64"), "");
    EXPECT_EQ(decode_transfer_encoding("a=3D", "Quoted-Printable"), "a=");
    EXPECT_EQ(decode_transfer_encoding("a=3D", "8bit"), "a=3D");

    const std::pair<std::string, std::string> charsets[] = {
        {"windows-1252", "\u201cquoted\u201d \u20ac\u0178"},
        {"iso-8859-15", "\u201cquoted\u201d \u20ac\u0178"},
        {"\"US-ASCII\"", "\u201cquoted\u201d \u20ac\u0178"},
        {"utf-8", "\ufffdquoted\ufffd \ufffd\ufffd"},
        {"koi8-r", "\ufffdquoted\ufffd \ufffd\ufffd"},
    };
    for (const auto& [name, text] : charsets)
        EXPECT_EQ(decode_charset("\x93quoted\x94 \x80\x9f", name), text) << name;
    // The five bytes Windows-1252 leaves out stand for themselves; Latin-1 above them.
    EXPECT_EQ(decode_charset("\x81\x8d\x8f\x90\x9d\xe9", "cp1252"),
              "\u0081\u008d\u008f\u0090\u009d\u00e9");
}

TEST(ParseMimeMessage, HeadersAndChosenText) {
    struct Case {
        const char* what;
        std::string raw;
        std::string text;
        std::string html;
        std::vector<std::string> attachments;
    };
    const Case cases[] = {
        {"no content type is plain UTF-8",
         "Subject: x\r\n\r\nOl\xc3\xa1 &amp; tchau\r\n",
         "Ol\u00e1 & tchau",
         "",
         {}},
        {"LF line ends", "Subject: x\n\nbody\n", "body", "", {}},
        {"no body", "Subject: x", "", "", {}},
        {"alternative: plain wins",
         multipart("alternative", "b1",
                   {"Content-Type: text/plain\r\n\r\nplain text",
                    "Content-Type: text/html\r\n\r\n<p>html text</p>"}),
         "plain text",
         "<p>html text</p>",
         {}},
        {"alternative: blank plain gives the HTML's text",
         multipart("alternative", "b1",
                   {"Content-Type: text/plain\r\n\r\n  \r\n\u200b\r\n",
                    "Content-Type: text/html; charset=windows-1252\r\n\r\n<p>\x93hi\x94</p>"}),
         "\u201chi\u201d",
         "<p>\u201chi\u201d</p>",
         {}},
        {"attachment without a name is nothing",
         multipart("mixed", "b",
                   {"Content-Type: text/plain\r\nContent-Disposition: attachment\r\n\r\nhidden",
                    "Content-Type: text/plain\r\n\r\nshown"}),
         "shown",
         "",
         {}},
        {"a name on the content type is an attachment",
         multipart("mixed", "b",
                   {"Content-Type: text/plain\r\n\r\nbody",
                    "Content-Type: application/pdf; name=\"report.pdf\"\r\n\r\n%PDF"}),
         "body",
         "",
         {"report.pdf"}},
        {"names: RFC 2231 and encoded words",
         multipart("mixed", "b",
                   {"Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                    "filename*=utf-8''relat%C3%B3rio%20final.pdf\r\n\r\nx",
                    "Content-Type: image/png\r\nContent-Disposition: attachment; "
                    "filename=\"=?utf-8?Q?f=C3=B3to.png?=\"\r\n\r\nx",
                    "Content-Type: text/csv\r\nContent-Disposition: attachment; "
                    "filename=\"iso-8859-1''%E9.csv\"\r\n\r\nx",
                    "Content-Type: text/plain; name=\"notes.txt\"\r\n\r\ninline text"}),
         "inline text",
         "",
         {"relat\u00f3rio final.pdf", "f\u00f3to.png", "\u00e9.csv"}},
        {"base64 at 76 columns and soft breaks",
         multipart("alternative", "b",
                   {"Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                    "T2zDoSwgZXN0ZSDDqSB1bSB0ZXh0byBsb25nbyBlbSBiYXNlNjQgcXVlIHBhc3NhIGRlIHNl\r\n"
                    "dGVudGEgZSBzZWlzIGNvbHVuYXMu\r\n",
                    "Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                    "<p>linha que con=\r\ntinua =C3=A9</p>"}),
         "Ol\u00e1, este \u00e9 um texto longo em base64 que passa de setenta e seis colunas.",
         "<p>linha que continua \u00e9</p>",
         {}},
        {"delimiters only at a line start, whatever follows them there",
         multipart("mixed", "xx",
                   {"Content-Type: text/plain\r\n\r\nnot a --xx delimiter\r\n--xxtra"}),
         "not a --xx delimiter",
         "",
         {}},
        {"multipart without a boundary",
         "Content-Type: multipart/mixed\r\n\r\n--b\r\n\r\nx\r\n",
         "",
         "",
         {}},
        {"a part without header fields",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nheaderless text\r\n--b--\r\n",
         "headerless text",
         "",
         {}},
        {"unclosed multipart",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\ncut off",
         "cut off",
         "",
         {}},
    };
    for (const Case& c : cases) {
        const OpenedMail m = parse(c.raw);
        EXPECT_EQ(m.text, c.text) << c.what;
        EXPECT_EQ(m.html, c.html) << c.what;
        EXPECT_EQ(m.attachments, c.attachments) << c.what;
    }

    const OpenedMail m = parse_mime_message(
        "gmail-2", 4294967295u,
        "From: \"Ana\" <ana@x.com>\r\nTo: \"Souza, Bia\" <bia@y.com>, c@z.com\r\n"
        "Cc: d@w.com\r\nSubject: =?utf-8?Q?Ol=C3=A1?=\r\nSubject: second\r\n"
        "Message-ID:  <id@x.com> \r\nReferences: <a@x> \r\n\t<b@x>\r\n\r\nHi\r\n",
        -5, "https://mail.example/#all/1");
    EXPECT_EQ(to_json(m).dump(),
              R"({"account":"gmail-2","uid":4294967295,"fromName":"Ana","fromAddress":"ana@x.com",)"
              R"("to":["bia@y.com","c@z.com"],"cc":["d@w.com"],"subject":"Olá","date":-5,)"
              R"("text":"Hi","html":"","attachments":[],"messageId":"<id@x.com>",)"
              R"("references":"<a@x> <b@x>","webUrl":"https://mail.example/#all/1"})");
}

// Parts nested `levels` multiparts deep: the text sits at depth `levels`.
std::string nested(int levels) {
    std::string part = "Content-Type: text/plain\r\n\r\ndeep";
    for (int i = levels - 1; i >= 0; --i)
        part = multipart("mixed", "level" + std::to_string(i), {part});
    return part;
}

TEST(ParseMimeMessage, DepthLimit) {
    EXPECT_EQ(parse(nested(8)).text, "deep");
    EXPECT_EQ(parse(nested(9)).text, "");
}

std::string picture_part(std::string_view id, std::size_t size) {
    std::string encoded = core::encode_base64(std::string(size, 'p'));
    std::string wrapped;
    for (std::size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\r\n";
    return "Content-Type: image/png\r\nContent-ID: <" + std::string(id) +
           ">\r\nContent-Transfer-Encoding: base64\r\n\r\n" + wrapped;
}

TEST(ParseMimeMessage, InlinePicturesWithinTheBudget) {
    constexpr std::size_t kMiB = 1024 * 1024;
    auto data = [](std::size_t size) {
        return "data:image/png;base64," + core::encode_base64(std::string(size, 'p'));
    };
    // 4 MiB fits, 3 MiB no longer does, 2 MiB after it still does; a second
    // reference to the first would pass the budget and stays as written.
    const OpenedMail m = parse(
        multipart("related", "r",
                  {"Content-Type: text/html\r\n\r\n<img src=\"cid:four\"><img src=\"cid:three\">"
                   "<img src=\"cid:two\"><img src=\"cid:four\"><img src=\"cid:tiny\">",
                   picture_part("four", 4 * kMiB), picture_part("three", 3 * kMiB),
                   picture_part("two", 2 * kMiB), picture_part("unused", 10)}));
    EXPECT_TRUE(m.html == "<img src=\"" + data(4 * kMiB) + "\"><img src=\"cid:three\"><img src=\"" +
                              data(2 * kMiB) + "\"><img src=\"cid:four\"><img src=\"cid:tiny\">");
    EXPECT_TRUE(m.attachments.empty());

    // A small picture named many times shows at each place while the budget lasts.
    std::string html = "Content-Type: text/html\r\n\r\n";
    for (int i = 0; i < 5000; ++i) html += "<img src=\"cid:logo\">";
    const OpenedMail logos =
        parse(multipart("related", "r", {html, picture_part("logo", 2 * kMiB)}));
    std::size_t shown = 0;
    for (std::size_t at = logos.html.find(data(2 * kMiB)); at != std::string::npos;
         at = logos.html.find(data(2 * kMiB), at + 1))
        ++shown;
    EXPECT_EQ(shown, 3u);
    EXPECT_LT(logos.html.size(), 9 * kMiB);

    // Ids that begin alike: each reference is the picture it names in full, the earlier one first.
    const OpenedMail alike =
        parse(multipart("related", "r",
                        {"Content-Type: text/html\r\n\r\n<img src=\"cid:ab\"><img src=\"cid:a\">",
                         picture_part("a", 1), picture_part("ab", 2)}));
    EXPECT_EQ(alike.html,
              "<img src=\"data:image/png;base64,cA==b\"><img src=\"data:image/png;base64,cA==\">");
}

TEST(ParseInternalDate, ArrivalDates) {
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {"01-Jan-1970 00:00:00 +0000", 0},
        {"01-Jan-1970 00:00:00 -0300", 10'800'000},
        {" 1-JAN-1970 00:00:01 +0100 ", -3'599'000},
        {"01-jan-1970 00:00:00 +0000", 0},
        {"17-Jul-1996 02:44:25 -0700", 837'596'665'000},
        {"01-Jan-1970 00:00:00", std::nullopt},
        {"01-Jan-1970 00:00:00 +00", std::nullopt},
        {"01-Jix-1970 00:00:00 +0000", std::nullopt},
        {"01-Jan-1970 00:00 +0000", std::nullopt},
        {"xx-Jan-1970 00:00:00 +0000", std::nullopt},
        {"01-Jan-2147483647 00:00:00 +0000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, ms] : cases) EXPECT_EQ(parse_internal_date(text), ms) << text;

    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    EXPECT_EQ(days_from_civil(2024, 3, 1) - days_from_civil(2024, 2, 29), 1);
    EXPECT_EQ(days_from_civil(2100, 3, 1) - days_from_civil(2100, 2, 28), 1);
    EXPECT_EQ(days_from_civil(2000, 3, 1) - days_from_civil(2000, 2, 28), 2);
    EXPECT_EQ(days_from_civil(2000, 1, 1), 10'957);
}

}  // namespace
}  // namespace tovel::mime
