#pragma once
// The one check every command that puts text into another program, onto the
// clipboard or into a file passes first: card and document numbers never leave.
#include <string>
#include <string_view>

namespace tovel::pc {

// True when the text holds a payment-card number (13 to 19 digits, blanks,
// hyphens and full stops allowed between them, passing the Luhn checksum) or
// a document number of the form ddd.ddd.ddd-dd anywhere.
bool guard_sensitive_text(std::string_view text);

// The refusal the commands answer with, in the interface language.
std::string sensitive_text_refusal();

}  // namespace tovel::pc
