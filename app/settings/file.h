#pragma once
// settings.json: the load that repairs a damaged file, and the write.
#include <system_error>

#include "settings/settings.h"

namespace tovel::settings {

// The record held in settings.json; never fails. A missing file gives the
// defaults. A file that exists but cannot be read gives the defaults too, is
// logged once and is not written over for the rest of the run. A file that
// does not read as a record is repaired: every acceptable top-level entry is
// kept over the defaults, the file is set aside, one line is logged and the
// repaired record is written back.
Settings load_settings_with_recovery();

// Writes the record to settings.json in the pretty form through an atomic
// replace, creating the data folder. One writer at a time in the process.
// Takes no settings lock: the caller passes its own copy.
std::error_code write_settings_file(const Settings& settings);

}  // namespace tovel::settings
