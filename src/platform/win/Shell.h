// The shell services the program uses: the user's home folder, the trash, opening a
// file, folder or address with the desktop's handler, and starting a program with its
// arguments.
//
// Threads: UserHomeFolder, MoveToTrash and LaunchProgram may be called from any thread;
// ShellOpen from the user-interface thread (it goes through Qt's desktop services).
#pragma once

#include <string>
#include <vector>

namespace win {

// The user's home folder: $HOME when it is an absolute path, else the one the password
// database gives this user. Empty when neither names a folder other than the file
// system's root, which is never taken for a home.
std::string UserHomeFolder();

// Tests only: the home folder that the password database answers (nullptr: restore the
// real one; an empty text: none).
void SetPasswordHomeForTest(const std::string* home);

// Moves a file or folder to the freedesktop trash: the home trash under an existing
// $XDG_DATA_HOME (the home folder's .local/share when unset), or the volume's own .Trash-<uid> when
// the file lies on another file system. The path is used exactly as given. False,
// touching nothing, when it cannot be moved.
bool MoveToTrash(const std::string& path);

// Opens a local path with the desktop's default handler, or an address ("http://",
// "mailto:") with the handler of its scheme.
bool ShellOpen(const std::string& target);

// Starts program with the given arguments, each passed as it stands (no shell ever
// reads them), detached from this process.
bool LaunchProgram(const std::string& program, const std::vector<std::string>& args);

} // namespace win
