#pragma once

#include <flutter/dart_project.h>
#include <flutter/encodable_value.h>
#include <flutter/flutter_view_controller.h>
#include <flutter/method_call.h>
#include <flutter/method_channel.h>
#include <flutter/method_result.h>
#include <windows.h>

#include <shellapi.h>

#include <memory>
#include <string>

#include "win32_window.h"

// Identifier of the tray icon within the window.
constexpr UINT kTrayIconId = 1;
// What the shell sends to the window for events on the tray icon.
constexpr UINT kTrayCallbackMessage = WM_APP + 1;
// Command identifiers of the tray menu's entries.
constexpr UINT kMenuShowMainWindow = 1001;
constexpr UINT kMenuExit = 1002;

// The host's top-level window: hosts the Flutter view, owns the view
// controller and with it the engine, and adds the tray, the remembered
// geometry and the window channel.
class FlutterWindow : public Win32Window {
 public:
  explicit FlutterWindow(const flutter::DartProject& descriptor);
  ~FlutterWindow() override;

  // The settings file's full path, or empty when none can be formed. Creates
  // the settings folder (one level) on every call.
  static std::wstring SettingsFilePath();
  // The same path, formed without creating anything.
  static std::wstring SettingsFileLocation();

 protected:
  bool OnCreated() override;
  void OnDestroyed() override;
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;

 private:
  // Settings file.
  void LoadCloseToTray();
  void SetCloseToTray(bool enabled);

  // Window geometry.
  void SaveWindowGeometry();
  void RestoreWindowGeometry();
  void SetRememberWindowGeometry(bool enabled);

  // Tray.
  void AddTrayIcon();
  // Adds the icon again after the shell's task bar was recreated.
  void RestoreTrayIcon();
  void RemoveTrayIcon();
  void HideToTray();
  void ShowMainWindow();
  void ShowTrayMenu();
  void ExitFromTray();

  // Window channel.
  void HandleWindowChannelCall(
      const flutter::MethodCall<flutter::EncodableValue>& call,
      std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result);

  NOTIFYICONDATAW notify_icon{};
  bool tray_icon_added = false;
  bool tray_balloon_shown = false;
  bool remember_geometry = true;
  bool close_to_tray = true;
  // The shell's "TaskbarCreated" message, once AddTrayIcon has asked for it.
  UINT taskbar_created_message = 0;
  // Set once this run's stored geometry has been read; no save before that
  // may overwrite what the user had stored.
  bool stored_geometry_read = false;
  std::unique_ptr<flutter::MethodChannel<flutter::EncodableValue>> window_channel;
  flutter::DartProject project;
  std::unique_ptr<flutter::FlutterViewController> view_controller;
};
