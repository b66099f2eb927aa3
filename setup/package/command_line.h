#pragma once
// The package's command line as the Windows installer reads it: one line
// (the arguments joined by single blanks), options first, the folder option
// last and taken to the end of the line, blanks included, unquoted.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel::package {

struct Options {
    bool silent = false;                // "/S"
    bool passive = false;               // "/P"
    bool update = false;                // "/UPDATE"
    bool no_shortcuts = false;          // "/NS"
    bool run = false;                   // "/R"
    std::vector<std::string> run_args;  // the words after "/ARGS"
    // "/D=" (the installer) or "_?=" (the uninstaller): the install folder.
    std::optional<std::string> folder;
};

// The arguments after the program's name, joined by single blanks.
std::string join_arguments(int argc, const char* const* argv);

Options parse_installer_line(std::string_view line);
Options parse_uninstaller_line(std::string_view line);

}  // namespace tovel::package
