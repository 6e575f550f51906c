// The stand-in engine through the client wrapper, in this process: bundle
// checks, frames and the next-frame callback, the record and the test port.

#include <flutter/flutter_view_controller.h>
#include <flutter/method_channel.h>
#include <flutter/standard_method_codec.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "host_client.h"
#include "native_handles.h"

namespace {

class EngineTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test port is on by default; PortIsClosedUnlessSwitchedOn clears it before calling
    // Create.
    SetEnvironmentVariableW(L"FLUTTER_STANDIN_TEST_PORT", L"1");
    SetEnvironmentVariableW(L"FLUTTER_STANDIN_FAIL", nullptr);
    SetEnvironmentVariableW(L"FLUTTER_STANDIN_FIRST_FRAME_MS", nullptr);
    // The parent is never shown, which NextFrameCallbackRunsOnceFromTheLoopWhileHidden relies on
    // when it asserts the window is invisible.
    parent_ = CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  void TearDown() override { DestroyWindow(parent_); }

  // The folder is relative; with the default "data" the record later reports paths such as
  // "data\\app.so". The view is null when creation fails, so it is reparented only if it exists.
  std::unique_ptr<flutter::FlutterViewController> Create(const wchar_t* folder = L"data") {
    flutter::DartProject project(folder);
    project.set_dart_entrypoint_arguments({"one", "two \xE6\xB8\x85", ""});
    auto controller = std::make_unique<flutter::FlutterViewController>(320, 240, project);
    if (controller->view()) {
      SetParent(controller->view()->GetNativeWindow(), parent_);
    }
    return controller;
  }

  // Asks the engine, through the port on its view window, for its record. It yields an empty
  // string when no record comes back, so callers' JsonNumber lookups fall to their value_or
  // default.
  std::string Record(flutter::FlutterViewController& controller) {
    orvell::PortClient client;
    return client.Record(controller.view()->GetNativeWindow()).value_or("");
  }

  HWND parent_ = nullptr;
};

// A folder that does not exist must leave both engine and view null. It must also print the
// engine's own reason and the wrapper's failure line.
TEST_F(EngineTest, RefusesAnIncompleteBundle) {
  testing::internal::CaptureStderr();
  auto controller = Create(L"no-such-folder");
  std::string error = testing::internal::GetCapturedStderr();
  EXPECT_EQ(controller->engine(), nullptr);
  EXPECT_EQ(controller->view(), nullptr);
  EXPECT_NE(error.find("flutter_windows: cannot start the engine: the application bundle lacks"),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("Failed to create view controller.\n"), std::string::npos) << error;
}

// The bundle lives in the temp folder under a name holding the process id. lay_out makes the
// folder, flutter_assets and two empty files; each round then takes away exactly one of the three
// parts.
TEST_F(EngineTest, RefusesABundleThatLacksAnyOfItsThreeParts) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring bundle =
      std::wstring(temp) + L"orvell-engine-bundle-" + std::to_wstring(GetCurrentProcessId());
  auto lay_out = [&bundle]() {
    CreateDirectoryW(bundle.c_str(), nullptr);
    CreateDirectoryW((bundle + L"\\flutter_assets").c_str(), nullptr);
    for (const wchar_t* file : {L"\\icudtl.dat", L"\\app.so"}) {
      UniqueFile(CreateFileW((bundle + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                             nullptr));
    }
  };
  auto remove = [&bundle]() {
    DeleteFileW((bundle + L"\\icudtl.dat").c_str());
    DeleteFileW((bundle + L"\\app.so").c_str());
    RemoveDirectoryW((bundle + L"\\flutter_assets").c_str());
    RemoveDirectoryW(bundle.c_str());
  };
  lay_out();
  // The complete layout is checked first, so any later refusal can only come from the missing
  // part.
  EXPECT_NE(Create(bundle.c_str())->view(), nullptr) << "the complete bundle starts";
  for (const wchar_t* missing : {L"\\flutter_assets", L"\\icudtl.dat", L"\\app.so"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(missing)));
    // Rebuilding from scratch restores the part removed in the previous round.
    remove();
    lay_out();
    std::wstring part = bundle + missing;
    // DeleteFileW fails on a directory, so flutter_assets falls through to RemoveDirectoryW.
    if (!DeleteFileW(part.c_str())) {
      RemoveDirectoryW(part.c_str());
    }
    testing::internal::CaptureStderr();
    auto controller = Create(bundle.c_str());
    std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(controller->engine(), nullptr);
    // One line that names the missing part.
    std::string name(missing + 1, missing + wcslen(missing));
    EXPECT_NE(error.find("flutter_windows: cannot start the engine: the application bundle lacks"),
              std::string::npos)
        << error;
    // name drops the leading backslash: L"\\app.so" becomes "app.so", widened characters cut to
    // char, which keeps these ASCII names intact.
    EXPECT_NE(error.find(name), std::string::npos) << error;
  }
  remove();
}

// "engine" leaves both engine and view null; "view" keeps the engine but no view. Either way the
// wrapper's failure line is printed.
TEST_F(EngineTest, SwitchesMakeEngineOrViewFail) {
  for (const wchar_t* which : {L"engine", L"view"}) {
    SetEnvironmentVariableW(L"FLUTTER_STANDIN_FAIL", which);
    testing::internal::CaptureStderr();
    auto controller = Create();
    std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(controller->view(), nullptr);
    EXPECT_EQ(controller->engine() == nullptr, std::wstring(which) == L"engine");
    EXPECT_NE(error.find("Failed to create view controller.\n"), std::string::npos) << error;
  }
}

// The callback must not run inside ForceRedraw; it runs later from the message loop, exactly once,
// even though the window is hidden.
TEST_F(EngineTest, NextFrameCallbackRunsOnceFromTheLoopWhileHidden) {
  auto controller = Create();
  ASSERT_NE(controller->view(), nullptr);
  ASSERT_FALSE(IsWindowVisible(parent_));
  int calls = 0;
  controller->engine()->SetNextFrameCallback([&calls]() { ++calls; });
  controller->ForceRedraw();
  EXPECT_EQ(calls, 0) << "never inside the call that set it";
  EXPECT_TRUE(orvell::WaitUntil([&]() { return calls == 1; }));
  controller->ForceRedraw();
  // The second frame is drawn: had it a callback, it would have run.
  EXPECT_TRUE(orvell::WaitUntil(
      [&]() { return orvell::JsonNumber(Record(*controller), "frames").value_or(0) >= 2; }));
  // Checked only after the second frame is recorded, so a second call would already have been
  // counted.
  EXPECT_EQ(calls, 1);
  std::string record = Record(*controller);
  EXPECT_GE(orvell::JsonNumber(record, "frames").value_or(0), 2);
  EXPECT_EQ(orvell::JsonNumber(record, "next_frame_callbacks"), 1);
  // Two redraws, one per ForceRedraw call.
  EXPECT_EQ(orvell::JsonNumber(record, "redraws"), 2);
}

TEST_F(EngineTest, FirstFrameCanBeHeldBack) {
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_FIRST_FRAME_MS", L"600");
  auto controller = Create();
  ASSERT_NE(controller->view(), nullptr);
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_FIRST_FRAME_MS", nullptr);
  // One without the hold, in the same loop: once it has drawn, the first
  // would have drawn too, had it not been held back.
  auto unheld = Create();
  ASSERT_NE(unheld->view(), nullptr);
  int calls = 0;
  controller->engine()->SetNextFrameCallback([&calls]() { ++calls; });
  controller->ForceRedraw();
  unheld->ForceRedraw();
  EXPECT_TRUE(orvell::WaitUntil(
      [&]() { return orvell::JsonNumber(Record(*unheld), "frames").value_or(0) >= 1; }));
  EXPECT_EQ(calls, 0);
  // Once the unheld view has drawn, the held one still records zero frames and its callback has
  // not fired.
  EXPECT_EQ(orvell::JsonNumber(Record(*controller), "frames"), 0);
  EXPECT_TRUE(orvell::WaitUntil([&]() { return calls == 1; }));
}

// Asking twice for "A" yields two entries: the record keeps registrar requests in order,
// duplicates included.
TEST_F(EngineTest, RecordListsPathsArgumentsRegistrarsAndCounts) {
  auto controller = Create();
  ASSERT_NE(controller->view(), nullptr);
  flutter::FlutterEngine* engine = controller->engine();
  EXPECT_NE(engine->GetRegistrarForPlugin("A"), nullptr);
  EXPECT_NE(engine->GetRegistrarForPlugin("B"), nullptr);
  EXPECT_NE(engine->GetRegistrarForPlugin("A"), nullptr);
  engine->ReloadSystemFonts();
  std::string record = Record(*controller);
  EXPECT_EQ(orvell::JsonString(record, "assets_path"), "data\\flutter_assets");
  EXPECT_EQ(orvell::JsonString(record, "icu_data_path"), "data\\icudtl.dat");
  EXPECT_EQ(orvell::JsonString(record, "aot_library_path"), "data\\app.so");
  // No entrypoint was set on the project, so the record holds an empty name.
  EXPECT_EQ(orvell::JsonString(record, "entrypoint"), "");
  EXPECT_EQ(orvell::JsonStringList(record, "entrypoint_args"),
            (std::vector<std::string>{"one", "two \xE6\xB8\x85", ""}));
  EXPECT_EQ(orvell::JsonStringList(record, "registrars"),
            (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_EQ(orvell::JsonNumber(record, "font_reloads"), 1);
  // The size passed to the controller in Create, read as raw text from the record.
  EXPECT_NE(record.find("\"view_size\":[320,240]"), std::string::npos) << record;
}

// The handler answers with the method name. Delivery reports acceptance and the encoded reply, and
// the record lists the channel once a handler is set.
TEST_F(EngineTest, PortDeliversToHandlersAndClaimsMessages) {
  auto controller = Create();
  ASSERT_NE(controller->view(), nullptr);
  HWND view = controller->view()->GetNativeWindow();
  flutter::MethodChannel<> channel(controller->engine()->messenger(), "test/channel",
                                   &flutter::StandardMethodCodec::GetInstance());
  channel.SetMethodCallHandler(
      [](const flutter::MethodCall<>& call, std::unique_ptr<flutter::MethodResult<>> result) {
        result->Success(flutter::EncodableValue(call.method_name()));
      });
  orvell::PortClient client;
  auto delivery = client.Deliver(view, "test/channel", {0x07, 0x01, 0x6d, 0x00});
  EXPECT_EQ(delivery.accepted, 1);
  EXPECT_EQ(delivery.reply, (std::vector<uint8_t>{0x00, 0x07, 0x01, 0x6d}));
  EXPECT_EQ(orvell::JsonStringList(*client.Record(view), "channels"),
            (std::vector<std::string>{"test/channel"}));

  // A channel with no handler is not accepted and gets an empty reply vector, not nullopt as when
  // the port is closed.
  auto unhandled = client.Deliver(view, "nobody", {0x00});
  EXPECT_EQ(unhandled.accepted, 0);
  EXPECT_EQ(unhandled.reply, std::vector<uint8_t>());

  // The view claims a top-level message only while a claim stands; the claimed WM_CLOSE returns
  // the value given to Claim, here 77.
  EXPECT_FALSE(controller->HandleTopLevelWindowProc(parent_, WM_CLOSE, 0, 0).has_value());
  EXPECT_TRUE(client.Claim(view, WM_CLOSE, 77));
  EXPECT_EQ(controller->HandleTopLevelWindowProc(parent_, WM_CLOSE, 0, 0), LRESULT{77});
  EXPECT_TRUE(client.Unclaim(view, WM_CLOSE));
  EXPECT_FALSE(controller->HandleTopLevelWindowProc(parent_, WM_CLOSE, 0, 0).has_value());
}

// Both results are held past the engine's end. While unanswered, each delivery is accepted with no
// reply.
TEST_F(EngineTest, AnswerGivenAfterTheEngineEndedIsDropped) {
  auto controller = Create();
  ASSERT_NE(controller->view(), nullptr);
  HWND view = controller->view()->GetNativeWindow();
  std::vector<std::unique_ptr<flutter::MethodResult<>>> kept;
  flutter::MethodChannel<> channel(controller->engine()->messenger(), "test/later",
                                   &flutter::StandardMethodCodec::GetInstance());
  channel.SetMethodCallHandler(
      [&kept](const flutter::MethodCall<>&, std::unique_ptr<flutter::MethodResult<>> result) {
        kept.push_back(std::move(result));
      });
  orvell::PortClient client;
  for (int i = 0; i < 2; ++i) {
    auto delivery = client.Deliver(view, "test/later", {0x07, 0x01, 0x6d, 0x00});
    EXPECT_EQ(delivery.accepted, 1);
    EXPECT_EQ(delivery.reply, std::nullopt);
  }
  // Destroying the controller ends the engine while both results are still alive.
  controller = nullptr;

  // One answered, one released unanswered: both find the engine gone.
  testing::internal::CaptureStderr();
  // Answering one result and then destroying the other each print the same dropped-reply line,
  // giving exactly two lines.
  kept[0]->Success(flutter::EncodableValue(true));
  kept.clear();
  std::string error = testing::internal::GetCapturedStderr();
  EXPECT_EQ(error,
            "A reply was given after the engine ended; it is dropped.\n"
            "A reply was given after the engine ended; it is dropped.\n");
}

TEST_F(EngineTest, PortRejectsAnEmptyDelivery) {
  auto controller = Create();
  ASSERT_NE(controller->view(), nullptr);
  HWND view = controller->view()->GetNativeWindow();
  // A copy-data request of size zero with no data is refused with 0. The following Record shows
  // the port keeps working afterwards.
  COPYDATASTRUCT request{1, 0, nullptr};
  EXPECT_EQ(SendMessageW(view, WM_COPYDATA, reinterpret_cast<WPARAM>(parent_),
                         reinterpret_cast<LPARAM>(&request)),
            0);
  orvell::PortClient client;
  EXPECT_NE(client.Record(view), std::nullopt) << "the engine still answers";
}

// A message to the application is answered before Send returns, once, with no data. reply_size
// starts at 99 and becomes at least 1000 for any non-null reply, so only a null reply of size 0
// leaves it at 0.
TEST_F(EngineTest, MessageSentToTheApplicationIsAnsweredEmpty) {
  auto controller = Create();
  ASSERT_NE(controller->engine(), nullptr);
  const uint8_t message[] = {0x00};
  int replies = 0;
  size_t reply_size = 99;
  controller->engine()->messenger()->Send("any/channel", message, sizeof(message),
                                          [&](const uint8_t* reply, size_t size) {
                                            ++replies;
                                            reply_size = reply ? size + 1000 : size;
                                          });
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(reply_size, 0u);
}

// With the switch cleared before Create, the port answers nothing: no record, a delivery neither
// accepted nor answered, and a refused claim.
TEST_F(EngineTest, PortIsClosedUnlessSwitchedOn) {
  SetEnvironmentVariableW(L"FLUTTER_STANDIN_TEST_PORT", nullptr);
  auto controller = Create();
  ASSERT_NE(controller->view(), nullptr);
  HWND view = controller->view()->GetNativeWindow();
  orvell::PortClient client;
  EXPECT_EQ(client.Record(view), std::nullopt);
  auto delivery = client.Deliver(view, "x", {0x00});
  EXPECT_EQ(delivery.accepted, 0);
  EXPECT_EQ(delivery.reply, std::nullopt);
  EXPECT_FALSE(client.Claim(view, WM_CLOSE, 1));
}

}  // namespace
