#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "host_contract.h"
#include "host_process.h"

namespace orvell {

// Starts hosts with an APPDATA folder of the test's own.
class HostFixture : public testing::Test {
 protected:
  HostOptions Options() {
    HostOptions options;
    options.environment[L"APPDATA"] = appdata_.path();
    return options;
  }

  // Starts the host and waits for its window to be shown.
  std::unique_ptr<HostProcess> StartShown(HostOptions options) {
    auto host = std::make_unique<HostProcess>(options);
    EXPECT_TRUE(host->started());
    EXPECT_NE(host->WaitForWindow(), nullptr) << host->Stderr();
    EXPECT_TRUE(host->WaitVisible()) << host->Stderr();
    return host;
  }
  std::unique_ptr<HostProcess> StartShown() { return StartShown(Options()); }

  std::optional<std::wstring> Setting(const wchar_t* key) {
    return ReadSetting(appdata_.path(), key);
  }

  TempDir appdata_;
};

// Ends the host through the tray menu's "退出" and expects a clean exit.
inline void ExitFromTray(HostProcess& host) {
  PostMessageW(host.window(), WM_COMMAND, kMenuExit, 0);
  EXPECT_EQ(host.WaitExit(), 0u) << host.Stderr();
}

}  // namespace orvell
