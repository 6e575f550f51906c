// The driver, orvellctl, as a person or a script meets it.

#include <gtest/gtest.h>
#include <windows.h>

#include "host_process.h"

namespace {

std::wstring Driver() {
  const std::wstring bundle = orvell::BundleExecutable();
  return bundle.substr(0, bundle.find_last_of(L'\\')) + L"\\..\\bin\\orvellctl.exe";
}

// Its usage comes before any search for a host: a mistyped command is told
// what the commands are, not that no host runs.
TEST(DriverTest, AMistypedCommandGetsTheUsageWithOrWithoutAHost) {
  for (const wchar_t* arguments : {L"stat", L"", L"--help"}) {
    orvell::HostOptions options;
    options.executable = Driver();
    options.arguments = arguments;
    orvell::HostProcess driver(options);
    ASSERT_TRUE(driver.started());
    EXPECT_EQ(driver.WaitExit(), 2u) << driver.Stderr();
    EXPECT_EQ(driver.Stderr().rfind("usage: orvellctl COMMAND", 0), 0u) << driver.Stderr();
  }
}

}  // namespace
