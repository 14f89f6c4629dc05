#include "platform/UserFolders.h"

#include <cstdlib>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <wchar.h>
#else
#include <sys/stat.h>
#endif

namespace qelfx::platform {

namespace {

// Drops trailing separators, keeping a lone root "/".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The value of an XDG_DOCUMENTS_DIR= assignment: a double-quoted shell word with backslash
// escapes, as xdg-user-dirs writes it, or a bare word.
std::string AssignedValue(const std::string& text) {
  std::string value;
  if (!text.empty() && text[0] == '"') {
    for (size_t i = 1; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      value += text[i];
    }
  } else {
    for (char c : text) {
      if (c == ' ' || c == '\t' || c == '\r') break;
      value += c;
    }
  }
  return value;
}

// The documents folder named in a user-dirs.dirs file, or empty. Values must be absolute or
// start with $HOME; the last valid assignment wins, as when the shell reads the file.
std::string DocumentsFromUserDirs(const std::string& file, const char* home) {
  std::ifstream in(file);
  std::string line, found;
  static const std::string kKey = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, kKey.size(), kKey) != 0) continue;
    const std::string value = AssignedValue(line.substr(start + kKey.size()));
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
      if (home && *home) found = std::string(home) + value.substr(5);
    } else if (!value.empty() && value[0] == '/') {
      found = value;
    }
  }
  return found;
}

}  // namespace

const char* ProcessEnv(const char* name) { return std::getenv(name); }

std::string XdgDocumentsFolder(const EnvLookup& env) {
  const char* direct = env("XDG_DOCUMENTS_DIR");
  if (direct && *direct) return WithoutTrailingSlash(direct);
  const char* home = env("HOME");
  const char* config = env("XDG_CONFIG_HOME");
  std::string file;
  if (config && *config) {
    file = std::string(config) + "/user-dirs.dirs";
  } else if (home && *home) {
    file = std::string(home) + "/.config/user-dirs.dirs";
  }
  if (!file.empty()) {
    const std::string named = DocumentsFromUserDirs(file, home);
    if (!named.empty()) return WithoutTrailingSlash(named);
  }
  if (home && *home) return WithoutTrailingSlash(home) + "/Documents";
  return {};
}

#ifdef _WIN32

char PathSeparator() { return '\\'; }

std::string LookUpDocumentsFolder() {
  // SHGetFolderPathW(owner, folder id, access token, flags, buffer of MAX_PATH wide chars).
  using GetFolderPathFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
  // Loaded by name so the plugin does not link the shell; the library stays loaded.
  HMODULE shell = LoadLibraryA("shell32.dll");
  if (!shell) return {};
  const auto getFolderPath = reinterpret_cast<GetFolderPathFn>(
      reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")));
  if (!getFolderPath) return {};
  const int kPersonal = 5;  // CSIDL_PERSONAL: "My Documents"
  const DWORD kCurrentLocation = 0;  // SHGFP_TYPE_CURRENT
  wchar_t buffer[260] = {};
  if (getFolderPath(nullptr, kPersonal, nullptr, kCurrentLocation, buffer) != 0) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, buffer, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};  // the length counts the terminating NUL
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buffer, -1, &utf8[0], length, nullptr, nullptr);
  utf8.resize(static_cast<size_t>(length) - 1);
  return utf8;
}

std::wstring Utf8ToWide(const std::string& narrow) {
  if (narrow.empty()) return {};
  const int size = static_cast<int>(narrow.size());
  // Strict UTF-8 first; text that is not valid UTF-8 came from the ANSI code page.
  const struct {
    UINT codePage;
    DWORD flags;
  } decodings[] = {{CP_UTF8, MB_ERR_INVALID_CHARS}, {CP_ACP, 0}};
  for (const auto& d : decodings) {
    const int wide = MultiByteToWideChar(d.codePage, d.flags, narrow.data(), size, nullptr, 0);
    if (wide <= 0) continue;
    std::wstring out(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(d.codePage, d.flags, narrow.data(), size, &out[0], wide);
    return out;
  }
  return {};
}

bool PathExists(const std::string& path) {
  struct _stat64 info;
  return _wstat64(Utf8ToWide(path).c_str(), &info) == 0;
}

std::FILE* OpenForAppend(const std::string& path) { return _wfopen(Utf8ToWide(path).c_str(), L"ab"); }

#else

char PathSeparator() { return '/'; }

std::string LookUpDocumentsFolder() { return XdgDocumentsFolder(&ProcessEnv); }

bool PathExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::FILE* OpenForAppend(const std::string& path) { return std::fopen(path.c_str(), "ab"); }

#endif

}  // namespace qelfx::platform
