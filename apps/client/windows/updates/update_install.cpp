/*
 * Starts a downloaded setup program and reads back, on a later start, what it reported. StartSetup
 * holds the file open against writes while it is checked and run, writes an install note (the from
 * and to versions) to the settings folder, and passes the setup program a result file path. The
 * process starts suspended and is resumed only if the image Windows mapped is the checked file.
 * ReadLastInstall reads the note and the result file: a note with no result is still pending,
 * while a result is reported once and then both files are removed.
 */
#include "update_install.h"

#include <cstdlib>
#include <vector>

#include "files.h"
#include "text.h"
#include "update_download.h"
#include "update_trust.h"

namespace {

constexpr wchar_t kInstallNoteFile[] = L"install.ini";
constexpr wchar_t kInstallNoteSection[] = L"install";
constexpr wchar_t kSetupResultFile[] = L"setup-result.txt";

// A missing key reads as empty. Values longer than 255 characters are cut, since the buffer
// includes the terminator.
std::wstring NoteValue(const std::wstring& note, const wchar_t* key) {
  std::vector<wchar_t> value(256);
  const DWORD length = ::GetPrivateProfileStringW(kInstallNoteSection, key, L"", value.data(),
                                                  static_cast<DWORD>(value.size()), note.c_str());
  return std::wstring(value.data(), length);
}

// True when `process` (started suspended) runs the image of the file open
// on `file`: the same volume and file number.
bool RunsFile(HANDLE process, HANDLE file) {
  // 32768 characters is the longest path Windows allows.
  std::wstring image(32768, L'\0');
  DWORD length = static_cast<DWORD>(image.size());
  if (!::QueryFullProcessImageNameW(process, 0, image.data(), &length)) {
    return false;
  }
  image.resize(length);
  UniqueFile mapped(::CreateFileW(image.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION mapped_info{};
  BY_HANDLE_FILE_INFORMATION checked_info{};
  // Compares file identity rather than path, so a swap at the same path is still detected.
  return mapped && ::GetFileInformationByHandle(mapped.get(), &mapped_info) &&
         ::GetFileInformationByHandle(file, &checked_info) &&
         mapped_info.dwVolumeSerialNumber == checked_info.dwVolumeSerialNumber &&
         mapped_info.nFileIndexHigh == checked_info.nFileIndexHigh &&
         mapped_info.nFileIndexLow == checked_info.nFileIndexLow;
}

}  // namespace

// Codes 0 to 3 have their own sentences; any other code gives, e.g., "The setup program ended with
// code 7."
std::string SetupResultText(DWORD code) {
  switch (code) {
    case 0:
      return "The setup program installed the update.";
    case 1:
      return "The setup program was cancelled (code 1); nothing was changed.";
    case 2:
      return "The setup program stopped before it changed anything (code 2); Orvell stays as "
             "it was.";
    case 3:
      return "The setup program stopped part way (code 3); run Orvell's setup program again.";
  }
  return "The setup program ended with code " + std::to_string(code) + ".";
}

std::variant<OwnedProcess, std::string> StartSetup(const std::wstring& file,
                                                   const UpdateFeed& feed,
                                                   const UpdateSettings& settings,
                                                   UpdateTrust& trust) {
  // Nobody may write to, rename or delete the file from its check until the
  // setup program runs from it (then Windows holds its image).
  UniqueFile held(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held) {
    return "The downloaded setup program could not be opened (error " +
           std::to_string(::GetLastError()) + ").";
  }
  // The handle is closed before deleting; the deletion would otherwise fail, since the file is
  // open without delete sharing.
  std::optional<std::string> changed = CheckSetupFile(held.get(), file, feed, settings, trust);
  if (changed) {
    held.reset();
    ::DeleteFileW(file.c_str());
    return *changed + " It was removed.";
  }
  const std::wstring note = JoinPath(settings.folder, kInstallNoteFile);
  const std::wstring result = JoinPath(settings.folder, kSetupResultFile);
  ::DeleteFileW(result.c_str());
  ::DeleteFileW(note.c_str());
  const std::wstring from = WideFromUtf8(BundleVersionText(settings.running));
  const std::wstring to = WideFromUtf8(BundleVersionText(feed.version));
  if (!::WritePrivateProfileStringW(kInstallNoteSection, L"from", from.c_str(), note.c_str()) ||
      !::WritePrivateProfileStringW(kInstallNoteSection, L"to", to.c_str(), note.c_str())) {
    return std::string("The update could not be started: its note could not be written.");
  }
  std::wstring command = L"\"" + file + L"\" /S /UpdateResult=\"" + result + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  // Started suspended so the image can be checked before any of its code runs. It starts in the
  // settings folder.
  if (!::CreateProcessW(file.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, settings.folder.c_str(), &startup, &started)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(note.c_str());
    return "The setup program could not be started (error " + std::to_string(error) + ").";
  }
  OwnedProcess process(started);
  // It runs only when the image that Windows mapped is the file checked.
  if (!RunsFile(process.process.get(), held.get()) ||
      ::ResumeThread(process.thread.get()) == static_cast<DWORD>(-1)) {
    ::TerminateProcess(process.process.get(), 1);
    ::DeleteFileW(note.c_str());
    return std::string(
        "The setup program that started is not the file that was checked; it was stopped.");
  }
  return process;
}

void ForgetInstall(const std::wstring& folder) {
  ::DeleteFileW(JoinPath(folder, kInstallNoteFile).c_str());
  ::DeleteFileW(JoinPath(folder, kSetupResultFile).c_str());
}

LastInstall ReadLastInstall(const std::wstring& folder, const BundleVersion& running) {
  LastInstall last;
  const std::wstring note = JoinPath(folder, kInstallNoteFile);
  if (folder.empty() || !IsFile(note)) {
    return last;
  }
  const std::wstring result_file = JoinPath(folder, kSetupResultFile);
  const std::string result = ReadWholeFile(result_file);
  // A note with no result means the setup program has not reported yet, so both files are kept.
  if (result.empty()) {
    last.result = LastInstall::Result::kPending;
    return last;
  }
  const std::string from = Utf8FromWide(NoteValue(note, L"from"));
  const std::string to = Utf8FromWide(NoteValue(note, L"to"));
  // Removed before the result is read, so each result is reported only once.
  ForgetInstall(folder);
  last.result = LastInstall::Result::kReported;
  char* end = nullptr;
  // strtoul reads the leading digits. If there are none, `end` does not move and the run counts as
  // failed.
  const unsigned long code = std::strtoul(result.c_str(), &end, 10);
  UpdateState& state = last.state;
  if (end == result.c_str()) {
    state.stage = UpdateStage::kFailed;
    state.error = "The setup program reported no exit code.";
  } else if (code == 0 && to == BundleVersionText(running)) {
    state.stage = UpdateStage::kUpdated;
    state.version = to;
    state.previous_version = from;
    RemoveDownloads(folder, std::wstring());
  } else if (code == 0) {
    state.stage = UpdateStage::kFailed;
    state.error = "The setup program reported success, but Orvell " + BundleVersionText(running) +
                  " is running, not " + to + ".";
  } else {
    state.stage = UpdateStage::kFailed;
    state.error =
        "The update to " + to + " was not installed. " + SetupResultText(static_cast<DWORD>(code));
  }
  return last;
}
