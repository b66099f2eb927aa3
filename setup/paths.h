#pragma once
// Where the setup program keeps what it writes and how it finds the user's
// folders and files.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tovel::setup {

// The user's temporary folder: the private per-user folder "tovel"
// (/run/user/<uid>/tovel, else a folder of the user's own, else
// /tmp/tovel-<uid>). The package, the uninstall copy and the web view's
// profile go there, never to a folder every user can write in. Not made here.
std::filesystem::path temp_dir();
// Makes that folder when missing (mode 0700) and checks that it is a real
// folder of this user that nobody else may open.
std::error_code make_private_dir(const std::filesystem::path& dir);

// The folder the environment variable names, or the temporary folder when it
// is not set. The Windows names map to this platform's folders (APPDATA is the
// configuration folder, LOCALAPPDATA the data folder); a variable set to an
// empty text gives an empty, relative path.
std::filesystem::path env_dir(const std::string& name);
// The folder with the name appended; an empty folder gives the bare name.
std::filesystem::path join(const std::filesystem::path& folder, std::string_view name);
// Whether `path` lies in `folder`, compared component by component.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);
// A path as text: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);
// A text with every byte that is not UTF-8 replaced by U+FFFD.
std::string valid_text(std::string_view text);

// Writes a new file: whatever has that name (a file, a link) is removed first,
// and the file is made with O_CREAT|O_EXCL|O_NOFOLLOW, so nothing planted there
// is followed or reused.
std::error_code write_new_file(const std::filesystem::path& file, std::string_view bytes,
                               mode_t mode);
// The same with the bytes of another file.
std::error_code copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                 mode_t mode);

// The running program's own file; empty when it cannot be found.
std::filesystem::path own_executable();

// Starts a program with the arguments and does not wait for it. It runs in a
// session of its own, so it outlives this process; `quiet` gives it no
// standard streams (the null device), otherwise it has this process's.
bool spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    bool quiet);

}  // namespace tovel::setup
