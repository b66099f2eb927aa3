#pragma once
// The public root certificates the mail clients check servers against, as
// PEM text taken from Debian's ca-certificates when the program was built.
namespace tovel::mail {
extern const char* const kRootCertificatesPem;
}
