#pragma once
// Writing a text the assistant wrote into a new file of the user's: a plain
// text file (UTF-8, CRLF line breaks) or a minimal Word document, under a
// name given or taken from the text, never over an existing file.
#include <asio/thread_pool.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "pc/pc.h"
#include "pc/pc_changes.h"

namespace tovel::pc {

// Characters no file name may hold dropped, "_" made a blank, white space
// folded to single blanks, trailing dots removed, at most 80 characters,
// the first upper-cased. Possibly empty.
std::string clean_file_name(std::string_view text);

// CRC-32 of ZIP (reflected 0xEDB88320, start and final inversion).
std::uint32_t crc32(std::string_view bytes);

// The bytes of a .docx holding one paragraph per line of the text: a stored
// ZIP of [Content_Types].xml, _rels/.rels and word/document.xml.
std::string build_docx(std::string_view text);

struct WrittenDocument {
    std::string path;
    std::string name;    // with its extension
    std::string folder;  // a known folder's Portuguese name, else the folder's own
    std::vector<Undo> undo;
};

// The document written, or the error with the records of the folders made
// before it (they stay).
struct DocumentResult {
    std::optional<WrittenDocument> written;
    Changes failed;
};

DocumentResult write_document(std::string_view text, std::optional<std::string> name,
                              std::optional<std::string> folder, bool word,
                              const settings::TextList& extra);

// pc_write_file, on the blocking pool.
std::vector<core::CommandSpec> document_command_rows(std::shared_ptr<const PcServices> services,
                                                     asio::thread_pool& blocking);

}  // namespace tovel::pc
