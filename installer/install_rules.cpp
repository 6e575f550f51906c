/*
 * Validates the relative paths that setup lists name, parses such lists from UTF-8 text, compares
 * bundle versions and maps a failed swap's system error to a helper result. ParseList keeps only
 * the lines that InsideFolder accepts, so a bad line is dropped without any error.
 */
#include "install_rules.h"

#include <windows.h>

#include <sstream>

#include "setup_contract.h"
#include "text.h"
#include "version.h"

bool InsideFolder(const std::wstring& relative) {
  // Rejects anything that could leave the folder or is not in backslash form: a drive or stream
  // colon, a leading or trailing separator, or forward slashes.
  if (relative.empty() || relative.find(L':') != std::wstring::npos || relative.front() == L'\\' ||
      relative.back() == L'\\' || relative.find(L'/') != std::wstring::npos) {
    return false;
  }
  std::wstringstream parts(relative);
  std::wstring part;
  while (std::getline(parts, part, L'\\')) {
    // Also "." and "..", which end in a dot.
    if (part.empty() || part.back() == L' ' || part.back() == L'.') {
      return false;
    }
  }
  return true;
}

std::vector<std::wstring> ParseList(const std::string& bytes) {
  std::vector<std::wstring> paths;
  // A byte-order mark, as an editor may write one, is no part of a name.
  constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
  std::istringstream in(bytes.compare(0, 3, kByteOrderMark) == 0 ? bytes.substr(3) : bytes);
  std::string line;
  while (std::getline(in, line)) {
    // Strips the CR of a CRLF line end, which getline leaves in place.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    std::wstring path = WideFromUtf8(line);
    if (InsideFolder(path)) {
      paths.push_back(path);
    }
  }
  return paths;
}

bool IsOlderVersion(const std::wstring& installed, const std::wstring& offered) {
  const std::optional<BundleVersion> installed_version = ParseBundleVersion(installed);
  const std::optional<BundleVersion> offered_version = ParseBundleVersion(offered);
  // An unparsable version on either side gives false, so nothing is treated as a downgrade.
  return installed_version && offered_version &&
         CompareBundleVersions(*offered_version, *installed_version) < 0;
}

int RolledBackResult(unsigned long error) {
  switch (error) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return kHelperInTheWay;
    case ERROR_NOT_SAME_DEVICE:
      return kHelperOtherVolume;
    case ERROR_FILENAME_EXCED_RANGE:
      return kHelperPathTooLong;
    case ERROR_ACCESS_DENIED:
      return kHelperNoWrite;
    default:
      return kHelperRolledBack;  // in use (a sharing or lock violation), or unknown
  }
}
