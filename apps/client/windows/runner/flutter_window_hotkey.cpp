// The quick-add combination: registered with Windows from the start (also a
// start in the background, before the first frame), it brings the window
// forward from any program and tells the application ("onQuickAdd").

#include <flutter/method_result_functions.h>

#include <variant>

#include "boundary.h"
#include "flutter_window.h"

namespace {

using Value = flutter::EncodableValue;

// How often a key held down after a press is looked at.
constexpr UINT kQuickAddKeyPollMs = 50;

}  // namespace

void FlutterWindow::LoadQuickAddHotkey() {
  const std::string stored = ReadStoredQuickAddHotkey();
  if (stored.empty()) {
    return;
  }
  // A value this host cannot read is none, and stays in the file as it is.
  const auto parsed = ParseQuickAddHotkey(stored);
  if (const QuickAddHotkey* hotkey = std::get_if<QuickAddHotkey>(&parsed)) {
    quick_add_hotkey = *hotkey;
    // Held by another program: this start goes on without it.
    quick_add_active = RegisterQuickAddHotkey(*hotkey, kQuickAddHotkeyIds[0]) == ERROR_SUCCESS;
    if (quick_add_active) {
      quick_add_hotkey_id = kQuickAddHotkeyIds[0];
    }
  }
}

DWORD FlutterWindow::RegisterQuickAddHotkey(const QuickAddHotkey& hotkey, int id) {
  // MOD_NOREPEAT: keys held down act once.
  if (!::RegisterHotKey(NativeHandle(), id, hotkey.modifiers | MOD_NOREPEAT, hotkey.virtual_key)) {
    const DWORD error = ::GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
  }
  return ERROR_SUCCESS;
}

void FlutterWindow::UnregisterQuickAddHotkey() {
  if (quick_add_active) {
    ::UnregisterHotKey(NativeHandle(), quick_add_hotkey_id);
    quick_add_active = false;
  }
}

void FlutterWindow::HandleQuickAddHotkeyCall(const flutter::MethodCall<Value>& call,
                                             std::unique_ptr<flutter::MethodResult<Value>> result) {
  const Value* argument = call.arguments();
  if (call.method_name() == "getQuickAddHotkey") {
    if (argument != nullptr && !argument->IsNull()) {
      result->Error("bad_args", "getQuickAddHotkey takes no arguments");
      return;
    }
    result->Success(Value(flutter::EncodableMap{
        {Value("keys"), quick_add_hotkey ? Value(QuickAddHotkeyText(*quick_add_hotkey)) : Value()},
        {Value("active"), Value(quick_add_active)},
    }));
    return;
  }
  // setQuickAddHotkey
  if (argument == nullptr || argument->IsNull()) {
    UnregisterQuickAddHotkey();
    quick_add_hotkey.reset();
    StoreQuickAddHotkey(std::string());
    result->Success();
    return;
  }
  const std::string* text = std::get_if<std::string>(argument);
  if (text == nullptr) {
    result->Error("bad_args", "quickAddHotkey must be a string or null");
    return;
  }
  const auto parsed = ParseQuickAddHotkey(*text);
  if (const std::string* reason = std::get_if<std::string>(&parsed)) {
    result->Error("bad_args", *reason);
    return;
  }
  const QuickAddHotkey hotkey = std::get<QuickAddHotkey>(parsed);
  const std::string canonical = QuickAddHotkeyText(hotkey);
  if (phase == WindowPhase::kClosing) {
    result->Error("hotkey_failed", "Orvell is ending; " + canonical + " was not registered",
                  Value(static_cast<int32_t>(ERROR_INVALID_STATE)));
    return;
  }
  if (!(quick_add_active && quick_add_hotkey && *quick_add_hotkey == hotkey)) {
    // The new one first, under the other id: the combination in force stays
    // until Windows has taken the new one.
    const int id = quick_add_hotkey_id == kQuickAddHotkeyIds[0] ? kQuickAddHotkeyIds[1]
                                                                : kQuickAddHotkeyIds[0];
    const DWORD error = RegisterQuickAddHotkey(hotkey, id);
    if (error == ERROR_HOTKEY_ALREADY_REGISTERED) {
      result->Error("hotkey_taken", canonical + " is held by another program");
      return;
    }
    if (error != ERROR_SUCCESS) {
      result->Error("hotkey_failed",
                    "Windows refused " + canonical + " (error " + std::to_string(error) + ")",
                    Value(static_cast<int32_t>(error)));
      return;
    }
    UnregisterQuickAddHotkey();
    quick_add_hotkey_id = id;
    quick_add_active = true;
  }
  quick_add_hotkey = hotkey;
  StoreQuickAddHotkey(canonical);
  result->Success();
}

void FlutterWindow::OnQuickAddHotkey() {
  // Keys held down repeat. MOD_NOREPEAT keeps Windows from sending the
  // repeats, but not every system honours it (Wine does not): what is
  // queued already belongs to this press, and while the key stays down
  // (watched by a timer, which runs only then) no WM_HOTKEY is a new press.
  MSG queued;
  while (::PeekMessageW(&queued, NativeHandle(), WM_HOTKEY, WM_HOTKEY, PM_REMOVE)) {
  }
  if (quick_add_key_held) {
    return;
  }
  if (quick_add_hotkey &&
      (::GetAsyncKeyState(static_cast<int>(quick_add_hotkey->virtual_key)) & 0x8000) != 0) {
    quick_add_key_held = true;
    ::SetTimer(NativeHandle(), kQuickAddKeyTimer, kQuickAddKeyPollMs, nullptr);
  }
  OnQuickAddPressed();
}

void FlutterWindow::WatchQuickAddKey() {
  if (!quick_add_hotkey ||
      (::GetAsyncKeyState(static_cast<int>(quick_add_hotkey->virtual_key)) & 0x8000) == 0) {
    quick_add_key_held = false;
    ::KillTimer(NativeHandle(), kQuickAddKeyTimer);
  }
}

void FlutterWindow::OnQuickAddPressed() {
  switch (ChooseQuickAddStep(phase)) {
    case QuickAddStep::kNothing:
      return;
    case QuickAddStep::kShowAtFirstFrame:
      // The first frame shows the window, then tells the application.
      quick_add_untold = true;
      ShowMainWindow();
      return;
    case QuickAddStep::kShowAndTell:
      ShowMainWindow();
      TellQuickAdd();
      return;
  }
}

void FlutterWindow::TellQuickAdd() {
  if (!window_channel) {
    return;
  }
  quick_add_untold = false;
  std::weak_ptr<int> alive = channel_alive;
  const uint64_t calls_then = channel_calls;
  // The empty reply means no handler there yet: kept (once, however many
  // presses) and told at the first frame or the application's next call. A
  // call that came while this one was on its way is that next call.
  window_channel->InvokeMethod(
      "onQuickAdd", nullptr,
      std::make_unique<flutter::MethodResultFunctions<>>(
          nullptr, nullptr, [this, alive, calls_then]() {
            CallAtBoundary([&]() {
              if (!alive.lock()) {
                return;
              }
              if (channel_calls != calls_then && phase != WindowPhase::kClosing) {
                TellQuickAdd();
              } else {
                quick_add_untold = true;
              }
            });
          }));
}
