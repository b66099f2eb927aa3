#include "command_line.h"

namespace tovel::package {

namespace {

// Splits off the folder option: its text runs to the end of the line. It is
// found at the line's start or after a blank.
std::string_view take_folder(std::string_view line, std::string_view option, Options& options) {
    for (std::size_t at = 0; (at = line.find(option, at)) != std::string_view::npos; ++at) {
        if (at == 0 || line[at - 1] == ' ') {
            options.folder = std::string(line.substr(at + option.size()));
            return line.substr(0, at);
        }
    }
    return line;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const std::size_t end = std::min(text.find(' '), text.size());
        out.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return out;
}

Options parse(std::string_view line, std::string_view folder_option, bool installer) {
    Options options;
    const auto rest = words(take_folder(line, folder_option, options));
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string_view w = rest[i];
        if (w == "/S") {
            options.silent = true;
        } else if (w == "/P") {
            options.passive = true;
        } else if (w == "/UPDATE") {
            options.update = true;
        } else if (installer && w == "/NS") {
            options.no_shortcuts = true;
        } else if (installer && w == "/R") {
            options.run = true;
        } else if (installer && w == "/ARGS") {
            // The program's own arguments: everything up to the folder option.
            for (++i; i < rest.size(); ++i) options.run_args.emplace_back(rest[i]);
        }
        // Other words are not options of this program and change nothing.
    }
    return options;
}

}  // namespace

std::string join_arguments(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

Options parse_installer_line(std::string_view line) { return parse(line, "/D=", true); }

Options parse_uninstaller_line(std::string_view line) { return parse(line, "_?=", false); }

}  // namespace tovel::package
