#include "install_rules.h"

#include <windows.h>

#include <cwchar>
#include <sstream>

#include "setup_contract.h"
#include "text.h"

bool InsideFolder(const std::wstring& relative) {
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

std::optional<std::array<unsigned long, 4>> VersionNumbers(const std::wstring& version) {
  std::array<unsigned long, 4> numbers{};
  wchar_t rest = 0;
  if (std::swscanf(version.c_str(), L"%lu.%lu.%lu+%lu%lc", &numbers[0], &numbers[1], &numbers[2],
                   &numbers[3], &rest) != 4) {
    return std::nullopt;
  }
  return numbers;
}

bool IsOlderVersion(const std::wstring& installed, const std::wstring& offered) {
  const auto installed_numbers = VersionNumbers(installed);
  const auto offered_numbers = VersionNumbers(offered);
  return installed_numbers && offered_numbers && *offered_numbers < *installed_numbers;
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
