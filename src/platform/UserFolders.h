#pragma once

// The few file-system facts the diagnostics need that differ between platforms: where the
// user's documents are, the path separator, and file access by narrow UTF-8 path.

#include <cstdio>
#include <functional>
#include <string>

namespace qelfx::platform {

// Looks up an environment variable: its value, or null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// The process environment (std::getenv).
const char* ProcessEnv(const char* name);

// The separator between folder names: '\\' on Windows, '/' elsewhere.
char PathSeparator();

// The user's documents folder as a UTF-8 path without a trailing separator, or empty when it
// cannot be found. Asks the system every time it is called; callers keep the answer.
// Windows: the shell's "My Documents" folder (SHGetFolderPathW, loaded from shell32.dll at run
// time, so that the plugin does not link the shell). Elsewhere: XdgDocumentsFolder(ProcessEnv).
std::string LookUpDocumentsFolder();

// The XDG documents folder: $XDG_DOCUMENTS_DIR when set and not empty; else the
// XDG_DOCUMENTS_DIR line of "$XDG_CONFIG_HOME/user-dirs.dirs" (or "$HOME/.config/user-dirs.dirs"
// when XDG_CONFIG_HOME is unset or empty), whose value is an absolute path or one starting with
// $HOME; else "$HOME/Documents"; empty when HOME is not set either.
std::string XdgDocumentsFolder(const EnvLookup& env);

// Whether something (file or folder) exists at the UTF-8 path.
bool PathExists(const std::string& path);

// Opens the file at the UTF-8 path for appending in binary mode ("ab"); null on failure.
std::FILE* OpenForAppend(const std::string& path);

#ifdef _WIN32
// The UTF-16 form of a narrow path for the wide-character file functions. The text is decoded
// as UTF-8 when it is valid UTF-8, otherwise in the ANSI code page: documents paths are UTF-8,
// while environment values come in the ANSI code page from the C runtime.
std::wstring Utf8ToWide(const std::string& narrow);
#endif

}  // namespace qelfx::platform
