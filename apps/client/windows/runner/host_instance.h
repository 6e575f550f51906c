#pragma once

#include <windows.h>

#include <string>

// One host per settings file. The first start for a settings file claims a
// small named record in the session; a later start finds the running host
// through that record alone (never by window class or title, which other
// programs may share), brings its window back and ends.
class HostInstance {
 public:
  // For the settings file at `settings_path`; an empty path (no settings
  // file) never meets another host.
  explicit HostInstance(const std::wstring& settings_path);
  ~HostInstance();

  HostInstance(const HostInstance&) = delete;
  HostInstance& operator=(const HostInstance&) = delete;

  // True when this process is now the host of its settings file. False when
  // another host of the same file runs: its window has then been asked to
  // come back as the tray's "show" command does.
  bool Claim();

  // Makes the host's window findable by later starts.
  void Publish(HWND window);

  // The record's name in the session's namespace for a settings file:
  // the same for every spelling of one path that differs only in case.
  static std::wstring RecordName(const std::wstring& settings_path);

 private:
  // Shared between the processes of one settings file.
  struct Record {
    volatile LONG owner_process_id;
    volatile LONG64 owner_window;
  };

  // Asks the recorded owner's window to come back; false while there is no
  // window of the owner's yet.
  bool HandOver(DWORD owner, HWND window);

  std::wstring name_;
  HANDLE mapping_ = nullptr;
  Record* record_ = nullptr;
};
