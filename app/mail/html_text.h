#pragma once
// Readable text from mail HTML, and plain mail bodies cleaned for display: one
// forward scan, no document tree; every input gives a text.
#include <string>
#include <string_view>

namespace tovel::html_text {

// Paragraphs, line breaks, list bullets and link targets from the tags; the
// head, styles, scripts and comments dropped; the result tidied.
std::string html_to_text(std::string_view html);

// decode_entities, then tidy_text: a plain-text body as shown.
std::string clean_plain_text(std::string_view text);

// Numeric references and the mail's common names (case-sensitive; "&nbsp;" is
// an ordinary space); anything else stays as written.
std::string decode_entities(std::string_view text);

// Invisible characters removed, line ends made line feeds, trailing white space
// and repeated blank lines dropped, the whole trimmed.
std::string tidy_text(std::string_view text);

}  // namespace tovel::html_text
