// The "orvell/window" channel and the plugins' channels, byte for byte, as
// the application sees them through the engine's test port.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <flutter/standard_method_codec.h>

#include "host_contract.h"
#include "host_fixture.h"
#include "startup_registry.h"
#include "window_channel.h"

namespace orvell {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using Bytes = std::vector<uint8_t>;

const Bytes kNotImplemented = {};

// Writes the Run value for this program's name as given, so a test can plant a command the host
// did not write. The size is in bytes and counts the terminating null: a 10-character command is
// 22 bytes. The ASSERT returns only from this helper, not from the calling test.
void SetRunValue(const std::wstring& command) {
  ASSERT_EQ(
      RegSetKeyValueW(HKEY_CURRENT_USER, kWindowsRunKey, kRunValueName, REG_SZ, command.c_str(),
                      static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
      ERROR_SUCCESS);
}

// Deletes both the Run value and Windows' startup-approved entry, ignoring the results, so values
// that are already gone are fine. Afterwards start at sign-in reads as off and no list choice
// lingers from an earlier case.
void RemoveStartupValues() {
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kWindowsRunKey, kRunValueName);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kWindowsStartupApprovedKey, kRunValueName);
}

// Whole success replies of the standard method codec: a leading 0x00 marks success, then the
// encoded value, where 0x01 is true and 0x02 is false. Replies are compared byte for byte with
// these.
const Bytes kTrue = {0x00, 0x01};
const Bytes kFalse = {0x00, 0x02};

class ChannelTest : public HostFixture {
 protected:
  // Tests use this after refused or unknown calls to show that nothing was written. The file did
  // not exist before, so any write would have made it.
  bool SettingsFileExists() {
    return GetFileAttributesW(SettingsPath(appdata_.path()).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // True when a close now hides the window, false when it ends the program.
  bool CloseHides(HostProcess& host) {
    // The close is sent, not called, and the helper waits up to 1.5 s for an exit. An exit within
    // that time counts as "the close ends the program"; otherwise the window must be hidden.
    PostMessageW(host.window(), WM_CLOSE, 0, 0);
    if (host.WaitExit(1500)) {
      return false;
    }
    EXPECT_FALSE(IsWindowVisible(host.window()));
    return true;
  }
};

// The callback given to Call runs as the reply arrives and reads the file then. A matching value
// proves the setting was stored before the success reply went out. Each switch goes false, then
// true, so both spellings are seen and the last case turns remembering on from off.
TEST_F(ChannelTest, SwitchesAreStoredBeforeTheSuccessReply) {
  auto host = StartShown();
  struct Case {
    const char* method;
    bool value;
    const wchar_t* key;
    const wchar_t* stored;
  };
  const Case cases[] = {
      {"setCloseToTray", false, L"close_to_tray", L"0"},
      {"setCloseToTray", true, L"close_to_tray", L"1"},
      {"setRememberWindowGeometry", false, L"remember", L"0"},
      {"setRememberWindowGeometry", true, L"remember", L"1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " " << c.value);
    std::optional<std::wstring> at_reply;
    auto reply = host->Call(WindowCall(c.method, EncodableValue(c.value)), "orvell/window",
                            [&]() { at_reply = Setting(c.key); });
    EXPECT_EQ(reply, kSuccess);
    EXPECT_EQ(at_reply, c.stored);
  }
  // Switching remembering back on saved the geometry at once.
  EXPECT_EQ(Setting(L"right"), L"1290");
}

// The switch takes effect on the very next close, without a restart. True makes the close hide;
// the tray's show command brings the window back; false makes the next close end the program with
// exit code 0.
TEST_F(ChannelTest, NextCloseFollowsTheSwitch) {
  auto host = StartShown();
  ASSERT_EQ(host->Call(WindowCall("setCloseToTray", EncodableValue(true))), kSuccess);
  EXPECT_TRUE(CloseHides(*host));
  PostMessageW(host->window(), WM_COMMAND, kMenuShowMainWindow, 0);
  ASSERT_TRUE(host->WaitVisible());
  ASSERT_EQ(host->Call(WindowCall("setCloseToTray", EncodableValue(false))), kSuccess);
  EXPECT_FALSE(CloseHides(*host));
  EXPECT_EQ(host->WaitExit(), 0u);
}

// Integers 0 and 1, a string "true" and a map or list holding a boolean are all refused: only a
// bare boolean is taken. Each setter names its own argument in the message.
TEST_F(ChannelTest, NonBooleanArgumentsAreRefusedAndChangeNothing) {
  const struct {
    const char* what;
    EncodableValue value;
  } arguments[] = {
      {"none (null)", EncodableValue()},
      {"int32 0", EncodableValue(int32_t{0})},
      {"int32 1", EncodableValue(int32_t{1})},
      {"int64", EncodableValue(int64_t{1})},
      {"float", EncodableValue(1.0)},
      {"string", EncodableValue("true")},
      {"list", EncodableValue(EncodableList{EncodableValue(true)})},
      {"map holding a boolean", EncodableValue(EncodableMap{{EncodableValue("value"), true}})},
      {"byte list", EncodableValue(std::vector<uint8_t>{1})},
  };
  RemoveStartupValues();
  auto host = StartShown();
  for (const auto& argument : arguments) {
    SCOPED_TRACE(argument.what);
    EXPECT_EQ(host->Call(WindowCall("setCloseToTray", argument.value)),
              ErrorReply("bad_args", "closeToTray must be a boolean"));
    EXPECT_EQ(host->Call(WindowCall("setRememberWindowGeometry", argument.value)),
              ErrorReply("bad_args", "rememberWindowGeometry must be a boolean"));
    EXPECT_EQ(host->Call(WindowCall("setLaunchAtStartup", argument.value)),
              ErrorReply("bad_args", "launchAtStartup must be a boolean"));
  }
  // After every refusal neither the Run value nor the settings file exists, so no refused call
  // wrote anything.
  EXPECT_FALSE(RunValue());
  EXPECT_FALSE(SettingsFileExists());
  // Both flags kept their values: the close hides and saves.
  EXPECT_TRUE(CloseHides(*host));
  EXPECT_EQ(Setting(L"remember"), L"1");
}

TEST_F(ChannelTest, StartAtSignInIsSwitchedAndReadBack) {
  RemoveStartupValues();
  auto host = StartShown();
  const Bytes get = WindowCall("getLaunchAtStartup", EncodableValue());
  // The getter's raw reply is compared with kFalse or kTrue, so its exact encoding is checked as
  // well as its meaning.
  EXPECT_EQ(host->Call(get), kFalse);

  EXPECT_EQ(host->Call(WindowCall("setLaunchAtStartup", EncodableValue(true))), kSuccess);
  EXPECT_EQ(RunValue(), L"\"" + BundleExecutable() + L"\" --background");
  EXPECT_FALSE(ApprovedEntry());
  EXPECT_EQ(host->Call(get), kTrue);

  // Switched off in Windows' own list, it is off; switching on in the app
  // clears that mark.
  SwitchOffInWindowsList();
  EXPECT_EQ(host->Call(get), kFalse);
  EXPECT_EQ(host->Call(WindowCall("setLaunchAtStartup", EncodableValue(true))), kSuccess);
  ASSERT_TRUE(ApprovedEntry());
  // The entry the host writes when switching on is 12 bytes with first byte 2; an even first byte
  // means "on" (see the first-byte test below).
  EXPECT_EQ(ApprovedEntry()->size(), 12u);
  EXPECT_EQ(ApprovedEntry()->at(0), 2);
  EXPECT_EQ(host->Call(get), kTrue);

  // A value that starts another copy of the program reads as off, and is
  // replaced when switching on.
  SetRunValue(L"\"C:\\Other\\orvell.exe\" --background");
  EXPECT_EQ(host->Call(get), kFalse);
  EXPECT_EQ(host->Call(WindowCall("setLaunchAtStartup", EncodableValue(true))), kSuccess);
  EXPECT_EQ(RunValue(), L"\"" + BundleExecutable() + L"\" --background");

  // Off removes the value and Windows' entry; off again is no error.
  SwitchOffInWindowsList();
  EXPECT_EQ(host->Call(WindowCall("setLaunchAtStartup", EncodableValue(false))), kSuccess);
  EXPECT_FALSE(RunValue());
  EXPECT_FALSE(ApprovedEntry());
  EXPECT_EQ(host->Call(get), kFalse);
  EXPECT_EQ(host->Call(WindowCall("setLaunchAtStartup", EncodableValue(false))), kSuccess);

  // The getter takes nothing.
  EXPECT_EQ(host->Call(WindowCall("getLaunchAtStartup", EncodableValue(true))),
            ErrorReply("bad_args", "getLaunchAtStartup takes no arguments"));
  EXPECT_FALSE(SettingsFileExists());
}

// With the Run key closed to writing, neither switching on nor switching off
// changes anything, and both say so.
TEST_F(ChannelTest, StartAtSignInThatCannotBeWrittenAnswersTheErrorAndChangesNothing) {
  RemoveStartupValues();
  auto host = StartShown();
  const std::wstring command = L"\"" + BundleExecutable() + L"\" --background";
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "switching on" : "switching off");
    if (on) {
      RemoveStartupValues();
    } else {
      // On, then switched off in Windows' list: off, but the value stays.
      SetRunValue(command);
      SwitchOffInWindowsList();
    }
    const std::optional<std::vector<BYTE>> mark = ApprovedEntry();
    {
      // Write access to the Run key is denied only for this inner block, so the cleanup at the end
      // can delete the values again.
      KeyWriteDenied denied(L"Software\\Microsoft\\Windows\\CurrentVersion\\Run");
      ASSERT_TRUE(denied.applied());
      EXPECT_EQ(host->Call(WindowCall("setLaunchAtStartup", EncodableValue(on))),
                ErrorReply("startup_failed", "the start at sign-in could not be changed"));
    }
    // Nothing moved: in the on case no Run value appeared, and in the off case the command is
    // still there. The approved entry is byte for byte as before.
    EXPECT_EQ(RunValue(), on ? std::nullopt : std::optional<std::wstring>(command));
    EXPECT_EQ(ApprovedEntry(), mark);
    // Both cases read off: the first because no value exists, the second because Windows' list
    // switched it off.
    EXPECT_EQ(host->Call(WindowCall("getLaunchAtStartup", EncodableValue())), kFalse);
  }
  RemoveStartupValues();
  ExitFromTray(*host);
}

// Windows' list keeps its choice in the first byte of the entry, as it
// writes it: odd is switched off, even is on, whatever follows and however
// long the entry is.
TEST_F(ChannelTest, StartupListChoiceIsReadFromTheEntrysFirstByte) {
  RemoveStartupValues();
  auto host = StartShown();
  SetRunValue(L"\"" + BundleExecutable() + L"\" --background");
  // The expected answer depends only on the parity of the first byte. For example, a first byte of
  // 2 reads on and 3 reads off, whatever the entry's length.
  for (const std::vector<BYTE>& entry : ApprovedEntriesOfEveryChoice()) {
    SCOPED_TRACE(testing::Message()
                 << "first byte " << int{entry[0]} << ", " << entry.size() << " bytes");
    SetApprovedEntry(entry);
    EXPECT_EQ(host->Call(WindowCall("getLaunchAtStartup", EncodableValue())),
              entry[0] % 2 == 0 ? kTrue : kFalse);
  }
  RemoveStartupValues();
  ExitFromTray(*host);
}

TEST_F(ChannelTest, OtherMethodsAreNotImplemented) {
  auto host = StartShown();
  // Names are matched exactly. A case change, a trailing space, an empty name and a getter that is
  // not provided each get the empty "not implemented" reply, and none of them writes the settings
  // file.
  for (const char* method : {"setclosetotray", "SetCloseToTray", "setRememberwindowGeometry",
                             "getCloseToTray", "", "setCloseToTray "}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(host->Call(WindowCall(method, EncodableValue(true))), kNotImplemented);
  }
  EXPECT_FALSE(SettingsFileExists());
}

TEST_F(ChannelTest, MalformedMessageIsAnsweredEmptyAndTheHostGoesOn) {
  auto host = StartShown();
  // Each message fails to decode as a method call, either in its name or in its tail. The empty
  // message is included.
  const Bytes malformed[] = {
      {0x07, 0x0e, 's', 'e', 't'},           // truncated name
      {0x03, 0x01, 0x00, 0x00, 0x00, 0x01},  // name is no string
      {0x07, 0x01, 'm', 0x01, 0x01},         // bytes after the arguments
      {},                                    // nothing
  };
  for (const Bytes& message : malformed) {
    EXPECT_EQ(host->Call(message), kNotImplemented);
  }
  // A well-formed call after the malformed ones still succeeds, so the channel keeps serving.
  EXPECT_EQ(host->Call(WindowCall("setCloseToTray", EncodableValue(false))), kSuccess);
  std::string error = host->Stderr();
  size_t lines = 0;
  // Each search starts one past the last match, so every occurrence is counted once. Four lines
  // are expected, one per malformed message.
  for (size_t at = 0; (at = error.find("Unable to construct method call from message on channel "
                                       "orvell/window",
                                       at)) != std::string::npos;
       ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, 4u) << error;
  EXPECT_TRUE(host->Running());
}

// The value is written even when it means what is already stored: "01" is replaced by the host's
// own spelling "1".
TEST_F(ChannelTest, UnchangedValueIsWrittenAgain) {
  auto host = StartShown();
  EXPECT_EQ(host->Call(WindowCall("setCloseToTray", EncodableValue(true))), kSuccess);
  EXPECT_EQ(Setting(L"close_to_tray"), L"1");
  // Changed behind the host's back to another spelling of the same value.
  WriteSetting(appdata_.path(), L"close_to_tray", L"01");
  EXPECT_EQ(host->Call(WindowCall("setCloseToTray", EncodableValue(true))), kSuccess);
  EXPECT_EQ(Setting(L"close_to_tray"), L"1");
}

TEST_F(ChannelTest, RememberingSwitchedOffKeepsTheGeometryAndStopsSaving) {
  auto host = StartShown();
  // Moves the window to left 100 and hides it through a close, which saves left as 100 while
  // remembering is on.
  SetWindowPos(host->window(), nullptr, 100, 100, 900, 700, SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(CloseHides(*host));
  EXPECT_EQ(Setting(L"left"), L"100");
  ASSERT_EQ(host->Call(WindowCall("setRememberWindowGeometry", EncodableValue(false))), kSuccess);
  EXPECT_EQ(Setting(L"remember"), L"0");
  // Switching remembering off writes "0" but keeps the saved geometry; left is still 100.
  EXPECT_EQ(Setting(L"left"), L"100");
  // Later closes write nothing.
  PostMessageW(host->window(), WM_COMMAND, kMenuShowMainWindow, 0);
  ASSERT_TRUE(host->WaitVisible());
  SetWindowPos(host->window(), nullptr, 200, 200, 900, 700, SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(CloseHides(*host));
  // With remembering off, the window moved to 200 is hidden without saving; left stays 100.
  EXPECT_EQ(Setting(L"left"), L"100");
  // Switched on from off: saved at once; on when on: nothing written.
  ASSERT_EQ(host->Call(WindowCall("setRememberWindowGeometry", EncodableValue(true))), kSuccess);
  EXPECT_EQ(Setting(L"remember"), L"1");
  // Switching on from off saves at once, so left becomes 200.
  EXPECT_EQ(Setting(L"left"), L"200");
  WriteSetting(appdata_.path(), L"left", L"5");
  ASSERT_EQ(host->Call(WindowCall("setRememberWindowGeometry", EncodableValue(true))), kSuccess);
  // Switching on again while already on writes nothing, so the 5 planted behind the host's back
  // stays.
  EXPECT_EQ(Setting(L"left"), L"5");
}

TEST_F(ChannelTest, SwitchingOnWhileTooSmallLeavesRememberingOffInTheFile) {
  auto host = StartShown();
  ASSERT_EQ(host->Call(WindowCall("setRememberWindowGeometry", EncodableValue(false))), kSuccess);
  // A window of 639 by 600 is not saved when remembering is switched on. The file keeps "remember"
  // as "0" and gets no geometry at all.
  SetWindowPos(host->window(), nullptr, 100, 100, 639, 600, SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_EQ(host->Call(WindowCall("setRememberWindowGeometry", EncodableValue(true))), kSuccess);
  EXPECT_EQ(Setting(L"remember"), L"0");
  EXPECT_EQ(Setting(L"left"), std::nullopt);
  // On in memory all the same: the next close of a window big enough saves.
  SetWindowPos(host->window(), nullptr, 100, 100, 640, 480, SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(CloseHides(*host));
  EXPECT_EQ(Setting(L"remember"), L"1");
  EXPECT_EQ(Setting(L"right"), L"740");
}

TEST_F(ChannelTest, FileWithRememberingOffNeitherRestoresNorSaves) {
  WriteSetting(appdata_.path(), L"remember", L"0");
  WriteGeometry(appdata_.path(), {300, 200, 1100, 800});
  auto host = StartShown();
  ASSERT_TRUE(host->Sync());
  // The stored geometry is ignored while the file says remembering is off, so the window opens at
  // the startup place instead.
  EXPECT_EQ(OuterRect(host->window()), (RECT{10, 10, 1290, 730}));
  ASSERT_TRUE(CloseHides(*host));
  // The close hides without saving, so left stays at the stored 300.
  EXPECT_EQ(Setting(L"left"), L"300");
  EXPECT_EQ(Setting(L"remember"), L"0");
}

// An application that pushes its settings at launch: a switch set before
// this run has read the stored geometry (before the first frame; for a start
// in the background, before the first show) is stored at once and holds
// over the file's own at the first show.
TEST_F(ChannelTest, SwitchSetBeforeTheFirstShowHolds) {
  const RECT stored = {300, 200, 1100, 800};
  const RECT startup_place = {10, 10, 1290, 730};
  // All four combinations run: normal or background start, with remembering switched on or off.
  // Each run gets its own settings folder.
  for (const bool background : {false, true}) {
    for (const bool remember : {true, false}) {
      SCOPED_TRACE(testing::Message() << (background ? "background start" : "normal start")
                                      << ", set to " << remember);
      TempDir appdata;
      // The file says the opposite of what the application sets.
      WriteSetting(appdata.path(), L"remember", remember ? L"0" : L"1");
      WriteGeometry(appdata.path(), stored);
      HostOptions options;
      options.environment[L"APPDATA"] = appdata.path();
      // A normal start holds its first frame, so the switch can arrive before the window is shown.
      // A background start stays hidden until the show command.
      FirstFrameHold hold;
      if (background) {
        options.arguments = kBackgroundSwitch;
      } else {
        hold.Apply(&options);
      }
      HostProcess host(options);
      ASSERT_NE(host.WaitForWindow(), nullptr) << host.Stderr();
      // The record must list the window channel, and a background start must have exactly one
      // next-frame callback pending, before the switch is sent.
      ASSERT_TRUE(WaitUntil([&]() {
        const std::string record = host.Record();
        return record.find("orvell/window") != std::string::npos &&
               (!background || JsonNumber(record, "next_frame_callbacks") == 1);
      }));
      std::optional<std::wstring> at_reply;
      EXPECT_EQ(host.Call(WindowCall("setRememberWindowGeometry", EncodableValue(remember)),
                          "orvell/window",
                          [&]() { at_reply = ReadSetting(appdata.path(), L"remember"); }),
                kSuccess);
      EXPECT_EQ(at_reply, remember ? L"1" : L"0");
      // The window is still hidden, so the switch really came before the first show.
      EXPECT_FALSE(IsWindowVisible(host.window()));

      if (background) {
        PostMessageW(host.window(), WM_COMMAND, kMenuShowMainWindow, 0);
      } else {
        hold.Release();
      }
      ASSERT_TRUE(host.WaitVisible());
      ASSERT_TRUE(host.Sync());
      EXPECT_EQ(ReadSetting(appdata.path(), L"remember"), remember ? L"1" : L"0");
      // The switch, not the file, decides the first placement: the stored rectangle when on, the
      // startup place when off.
      EXPECT_EQ(OuterRect(host.window()), remember ? stored : startup_place);
      // The next hide saves the place only when remembering is on.
      SetWindowPos(host.window(), nullptr, 100, 100, 900, 700, SWP_NOZORDER | SWP_NOACTIVATE);
      PostMessageW(host.window(), WM_CLOSE, 0, 0);
      ASSERT_TRUE(host.WaitVisible(false));
      ASSERT_TRUE(host.Sync());
      // Only with remembering on does the hide save the moved window's left edge of 100; otherwise
      // the file keeps its 300.
      EXPECT_EQ(ReadSetting(appdata.path(), L"left"), remember ? L"100" : L"300");
      EXPECT_EQ(ReadSetting(appdata.path(), L"remember"), remember ? L"1" : L"0");
      ExitFromTray(host);
    }
  }
}

TEST_F(ChannelTest, PluginsAreRegisteredOnceInOrder) {
  auto host = StartShown();
  // The registrar names must appear once each and in this order.
  std::string record = host->Record();
  EXPECT_EQ(
      JsonStringList(record, "registrars"),
      (std::vector<std::string>{"FlutterSecureStorageWindowsPlugin", "FlutterTimezonePluginCApi"}))
      << record;
  EXPECT_EQ(JsonStringList(record, "channels"),
            (std::vector<std::string>{"flutter_timezone", "orvell/window",
                                      "plugins.it_nomads.com/flutter_secure_storage"}))
      << record;
}

TEST_F(ChannelTest, PluginChannelsAnswer) {
  auto host = StartShown();
  const std::string timezone = "flutter_timezone";
  const std::string storage = "plugins.it_nomads.com/flutter_secure_storage";
  auto zone = host->Call(WindowCall("getLocalTimezone", EncodableValue()), timezone);
  ASSERT_TRUE(zone.has_value());
  auto decoded =
      flutter::StandardMethodCodec::GetInstance().DecodeReply(zone->data(), zone->size());
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->kind, flutter::MethodReply::Kind::kSuccess);
  EXPECT_NE(std::get_if<std::string>(&decoded->result), nullptr);

  // A value is written to secure storage and then read back through the plugin's own channel.
  EncodableMap entry = {{EncodableValue("key"), EncodableValue("token")},
                        {EncodableValue("value"), EncodableValue("s3cret")}};
  EXPECT_EQ(host->Call(WindowCall("write", EncodableValue(entry)), storage), kSuccess);
  auto read = host->Call(
      WindowCall("read",
                 EncodableValue(EncodableMap{{EncodableValue("key"), EncodableValue("token")}})),
      storage);
  // The read's reply holds a success byte, string type 0x07, length 6 and then the bytes of the
  // value.
  EXPECT_EQ(read, (Bytes{0x00, 0x07, 0x06, 's', '3', 'c', 'r', 'e', 't'}));
  // A bare string instead of a map with "key" is refused with bad_args.
  auto refused = host->Call(WindowCall("read", EncodableValue("token")), storage);
  ASSERT_TRUE(refused.has_value());
  auto error =
      flutter::StandardMethodCodec::GetInstance().DecodeReply(refused->data(), refused->size());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->error_code, "bad_args");
  // A string type byte followed by a length of 9 with no bytes is undecodable. The storage channel
  // answers it empty and logs the same stderr line as the window channel, naming its own channel.
  EXPECT_EQ(host->Call({0x07, 0x09}, storage), kNotImplemented);
  EXPECT_NE(
      host->Stderr().find("Unable to construct method call from message on channel " + storage),
      std::string::npos);
}

}  // namespace
}  // namespace orvell
