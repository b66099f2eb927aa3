#include "mail/html_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tovel::html_text {
namespace {

struct Case {
    const char* what;
    std::string html;
    std::string text;
};

TEST(HtmlToText, TagsEntitiesAndWhiteSpace) {
    const Case cases[] = {
        {"paragraphs", "<p>One</p><p>Two</p>", "One\n\nTwo"},
        {"headings close with a blank line", "<h1>Title</h1>Body", "Title\n\nBody"},
        {"cells on one line, rows apart",
         "<table><tr><td>a</td><td>b</td></tr><tr><th>c</th><th>d</th></tr></table>", "a b\nc d"},
        {"bullets", "<ul><li>one</li><li>two</li></ul>", "\u2022 one\n\u2022 two"},
        {"bullet after text", "Intro<li>x", "Intro\n\u2022 x"},
        {"br", "a<br>b<br/>c", "a\nb\nc"},
        {"div", "<div>a</div><div>b</div>", "a\nb"},
        {"link text is its own address", "<a href=\"https://example.com/\">example.com</a>",
         "example.com"},
        {"link text with the scheme", "<a href=\"http://example.com\">http://example.com/</a>",
         "http://example.com/"},
        {"link with words", "See <a href=\"https://example.com/x\">the page</a> now",
         "See the page (https://example.com/x) now"},
        {"link to mail", "<a href=\"mailto:a@b.c\">write</a>", "write"},
        {"link target with a reference", "<a href='https://e.com/?a=1&amp;b=2'>go</a>",
         "go (https://e.com/?a=1&b=2)"},
        {"href found after white space only", "<a data-href=\"https://x.y\">go</a>", "go"},
        {"unquoted href", "<a class=x href=https://x.y/z>go</a>", "go (https://x.y/z)"},
        {"empty link text", "<a href=\"https://x.y\"> </a>end", "end"},
        {"a new link replaces the open one",
         "<a href=\"https://one.example\">x<a href=\"https://two.example\">y</a>",
         "xy (https://two.example)"},
        {"style and script dropped",
         "<style>p{color:red}</style>a<script>alert(1)</script>b<title>T</title>", "ab"},
        {"head dropped", "<head><meta x></head>body", "body"},
        {"unclosed script drops the rest", "before<script>var a = '<b>';", "before"},
        {"unclosed tag drops the rest", "text <b", "text"},
        {"comment with tags", "a<!-- <p>hidden</p> -->b", "ab"},
        {"unclosed comment", "a<!-- b", "a"},
        {"upper-case tags are other tags", "one<BR>two<P>three</P>", "onetwothree"},
        {"doubly escaped", "&amp;lt;", "&lt;"},
        {"unknown name", "&nope; &Amp;", "&nope; &Amp;"},
        {"eleven characters", "&abcdefghijk;", "&abcdefghijk;"},
        {"decimal and hexadecimal", "&#233;&#xE9;&#XE9;", "\u00e9\u00e9\u00e9"},
        {"a surrogate stays", "&#xD800;", "&#xD800;"},
        {"above Unicode stays", "&#x110000;", "&#x110000;"},
        {"two nbsp", "a&nbsp;&nbsp;b", "a b"},
        {"white space collapses", "  a \n\t b  ", "a b"},
        {"text around tags", "before<b>bold</b>after", "beforeboldafter"},
        {"space across an inline tag", "one <b>two</b> three", "one two three"},
        {"no space at a line start", "<div>a</div>   b", "a\nb"},
        {"soft hyphen and zero-width space", "co&shy;op in\u200bvisible", "coop invisible"},
        {"empty tag", "a<>b", "ab"},
        {"closing cell without text", "</td>x", "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.what;
}

TEST(DecodeEntities, ReferencesAndTheirLimits) {
    const Case cases[] = {
        {"names", "&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"case matters", "&Eacute;&eacute;&EACUTE;", "\u00c9\u00e9&EACUTE;"},
        {"ten characters", "&#000000065;", "A"},
        {"eleven characters", "&#0000000065;", "&#0000000065;"},
        {"no semicolon", "a & b", "a & b"},
        {"semicolon far away", "&amp &amp;", "&amp &"},
        {"bare hash", "&#;&#x;", "&#;&#x;"},
        {"nbsp is a plain space", "&nbsp;", " "},
        {"the last name of the list", "&Agrave;", "\u00c0"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_entities(c.html), c.text) << c.what;
}

TEST(TidyText, LinesAndInvisibleCharacters) {
    const Case cases[] = {
        {"five blank lines", "a\n\n\n\n\n\nb", "a\n\nb"},
        {"trailing spaces", "a  \nb\t\n", "a\nb"},
        {"carriage returns", "a\r\nb\rc", "a\nb\nc"},
        {"blank lines with spaces", "a\n  \n \t\nb", "a\n\nb"},
        {"invisible inside words", "co\u00adop zero\u200bwidth \ufeffbom", "coop zerowidth bom"},
        {"trimmed", "\n\n  text  \n\n", "text"},
        {"invalid bytes become U+FFFD", "a\xff", "a\ufffd"},
    };
    for (const Case& c : cases) EXPECT_EQ(tidy_text(c.html), c.text) << c.what;
    EXPECT_EQ(clean_plain_text("Fish &amp; chips\n\n\n\nBye"), "Fish & chips\n\nBye");
}

}  // namespace
}  // namespace tovel::html_text
