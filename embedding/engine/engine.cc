// The stand-in engine library. It runs entirely on the caller's thread: a
// child view window paints a placeholder, frames come from messages posted to
// that window, channel messages are routed to the handlers that the host
// installed, and a test port lets another process play the application.

#define FLUTTER_ENGINE_IMPLEMENTATION
#include "flutter_windows.h"

#include <shellscalingapi.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "json_writer.h"
#include "native_handles.h"
#include "standin_test_port.h"
#include "text.h"

// Lives as long as its engine or the last reference taken with
// FlutterDesktopMessengerAddRef, whichever is longer; `engine` is null once
// the engine is gone.
struct FlutterDesktopMessenger {
  // Null once DestroyEngine has run; SetCallback, SendResponse, SendWithReply and IsAvailable
  // check it before reaching the engine.
  FlutterDesktopEngine* engine;
  // Starts at 1 for the engine's own reference, which DestroyEngine releases;
  // FlutterDesktopMessengerRelease deletes the messenger when the count reaches zero.
  int references = 1;
};

// One registrar per engine, handed out for every plugin name; it only leads back to the engine's
// messenger.
struct FlutterDesktopPluginRegistrar {
  FlutterDesktopEngine* engine;
};

// Allocated for each delivered message and tracked in pending_responses; deleted by SendResponse
// when answered, or by DestroyEngine if never answered.
struct FlutterDesktopMessageResponseHandle {
  HWND requester;  // the test-port client that sent the message
};

// hwnd stays null when the view window could not be created.
struct FlutterDesktopView {
  HWND hwnd = nullptr;
};

struct FlutterDesktopEngine {
  std::wstring assets_path;
  std::wstring icu_data_path;
  std::wstring aot_library_path;
  std::string entrypoint;
  std::vector<std::string> entrypoint_args;

  // Allocated by the engine and pointing back at it; it may outlive the engine while others hold
  // references.
  FlutterDesktopMessenger* messenger = new FlutterDesktopMessenger{this};
  FlutterDesktopPluginRegistrar registrar{this};
  // Every name given to GetPluginRegistrar, repeats included, in call order; reported as
  // "registrars".
  std::vector<std::string> registrar_names;

  struct Handler {
    FlutterDesktopMessageCallback callback;
    void* user_data;
  };
  // One handler per channel name; setting a channel again replaces its handler.
  std::map<std::string, Handler> handlers;
  // Only handles in this set may be answered, which turns a second answer or an unknown handle
  // into an error instead of a use of freed memory.
  std::set<const FlutterDesktopMessageResponseHandle*> pending_responses;

  // A one-shot callback: ProduceFrame clears it before calling it.
  FlutterDesktopVoidCallback next_frame_callback = nullptr;
  void* next_frame_user_data = nullptr;

  // Counters reported by RecordJson; frames counts only frames that were not held back by
  // first_frame_pending.
  long long frames = 0;
  long long next_frame_callbacks = 0;
  long long redraws = 0;
  long long font_reloads = 0;

  // At most one controller; while set, EngineDestroy refuses and a second ViewControllerCreate
  // fails.
  FlutterDesktopViewController* controller = nullptr;
  // Top-level window messages claimed through the test port, each with the result
  // HandleTopLevelWindowProc reports for it.
  std::map<UINT, LRESULT> claimed_messages;

  // What the host sent to the application: how many on each channel, who
  // plays the application's side of a channel (a test-port requester's
  // window), and the replies still owed, by message number.
  std::map<std::string, long long> sent;
  std::map<std::string, HWND> listeners;
  struct OwedReply {
    FlutterDesktopBinaryReply reply;
    void* user_data;
  };
  // Keyed by message number; Answer removes an entry before calling it, so each reply runs at most
  // once.
  std::map<uint32_t, OwedReply> owed_replies;
  // Pre-incremented when sending, so the first number sent is 1.
  uint32_t last_message_number = 0;

  // Unless set, every WM_COPYDATA port request is refused with 0.
  bool test_port = false;
  // Zero means the first frame is posted at once when the view is created.
  unsigned first_frame_delay_ms = 0;
  // The first frame waits until this event is set (a test's barrier).
  UniqueHandle first_frame_event;
  unsigned shutdown_delay_ms = 0;
  // While true, ProduceFrame does nothing, so resizes and redraws before the first frame yield no
  // frames; the first-frame timer clears it.
  bool first_frame_pending = false;
};

struct FlutterDesktopViewController {
  FlutterDesktopEngine* engine = nullptr;
  FlutterDesktopView view;
  // True only once the view window exists; GetView returns null otherwise, though the controller
  // still exists.
  bool has_view = false;
};

namespace {

constexpr wchar_t kViewClassName[] = L"FLUTTER_STANDIN_VIEW";
// Posted to the view so a frame is produced later on the message loop rather than inside the
// caller.
constexpr UINT kFrameMessage = WM_APP + 0x60;
constexpr UINT_PTR kFirstFrameTimer = 1;

// A variable that is unset, or 64 characters or longer, reads as empty.
std::wstring Environment(const wchar_t* name) {
  wchar_t buffer[64];
  DWORD length = GetEnvironmentVariableW(name, buffer, 64);
  if (length == 0 || length >= 64) {
    return std::wstring();
  }
  return std::wstring(buffer, length);
}

// Finds the module holding this code from the address of one of its functions, so the view class
// belongs to this library rather than to the executable; the reference count is left unchanged, so
// nothing is freed.
HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

// Resolves a bundle path against the folder of the running executable.
std::wstring ResolveAgainstExecutable(const std::wstring& path) {
  // A drive letter ("C:...") or a leading slash or backslash counts as absolute; "data\\app.so" is
  // resolved.
  bool absolute = (path.size() >= 2 && path[1] == L':') ||
                  (!path.empty() && (path[0] == L'\\' || path[0] == L'/'));
  if (absolute) {
    return path;
  }
  std::vector<wchar_t> buffer(MAX_PATH);
  DWORD length = 0;
  // A filled buffer may mean a truncated path, so it doubles from MAX_PATH: 260, 520, ... 33280,
  // stopping there since that reaches 32768.
  for (;;) {
    length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length < buffer.size() || buffer.size() >= 32768) {
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::wstring folder(buffer.data(), length);
  size_t slash = folder.find_last_of(L"\\/");
  // Keeps the trailing separator: "C:\\app\\host.exe" gives "C:\\app\\"; without a separator the
  // path stays relative to the current folder.
  folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
  return folder + path;
}

bool Exists(const std::wstring& path, bool directory) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  // The kind must match too: a file where a folder is required counts as missing.
  return ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == directory;
}

void WriteErrorLine(const std::string& line) {
  std::fputs(("flutter_windows: " + line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// SendMessageW is synchronous, so the requester handles the answer before this returns and data
// only has to live for the call; the view goes in wparam as the sender. If the requester's window
// is gone, the answer is dropped.
void SendPortAnswer(HWND requester, HWND view, ULONG_PTR kind, const void* data, size_t size) {
  if (!IsWindow(requester)) {
    return;
  }
  COPYDATASTRUCT answer = {};
  answer.dwData = kind;
  answer.cbData = static_cast<DWORD>(size);
  answer.lpData = size ? const_cast<void*>(data) : nullptr;
  SendMessageW(requester, WM_COPYDATA, reinterpret_cast<WPARAM>(view),
               reinterpret_cast<LPARAM>(&answer));
}

// Null when there is no controller, or the controller has no view.
HWND ViewWindow(const FlutterDesktopEngine* engine) {
  return engine->controller ? engine->controller->view.hwnd : nullptr;
}

// Channels come out in the map's sorted order, and view_size is 0 by 0 without a view.
std::string RecordJson(const FlutterDesktopEngine* engine) {
  JsonWriter json;
  json.BeginObject();
  json.Key("assets_path").String(Utf8FromWide(engine->assets_path));
  json.Key("icu_data_path").String(Utf8FromWide(engine->icu_data_path));
  json.Key("aot_library_path").String(Utf8FromWide(engine->aot_library_path));
  json.Key("entrypoint").String(engine->entrypoint);
  json.Key("entrypoint_args").StringList(engine->entrypoint_args);
  json.Key("registrars").StringList(engine->registrar_names);
  std::vector<std::string> channels;
  for (const auto& entry : engine->handlers) {
    channels.push_back(entry.first);
  }
  json.Key("channels").StringList(channels);
  json.Key("frames").Number(engine->frames);
  json.Key("next_frame_callbacks").Number(engine->next_frame_callbacks);
  json.Key("redraws").Number(engine->redraws);
  json.Key("font_reloads").Number(engine->font_reloads);
  RECT client = {};
  if (HWND view = ViewWindow(engine)) {
    GetClientRect(view, &client);
  }
  json.Key("view_size").BeginArray().Number(client.right).Number(client.bottom).EndArray();
  json.Key("sent").BeginObject();
  for (const auto& [channel, count] : engine->sent) {
    json.Key(channel).Number(count);
  }
  json.EndObject();
  json.EndObject();
  return json.str();
}

// Delivers a message from the application, as the real engine's dispatch would.
LRESULT DeliverMessage(FlutterDesktopEngine* engine,
                       HWND view,
                       HWND requester,
                       const uint8_t* data,
                       size_t size) {
  // At least the channel name's terminating zero; an empty request names nothing.
  if (size == 0) {
    // A request is the channel name, a zero byte, then the message: "a\0xy" (4 bytes) gives
    // channel "a" and a 2-byte message starting at data + 2.
    return 0;
  }
  const void* end = std::memchr(data, 0, size);
  if (end == nullptr) {
    return 0;
  }
  size_t name_length = static_cast<const uint8_t*>(end) - data;
  std::string channel(reinterpret_cast<const char*>(data), name_length);
  auto handler = engine->handlers.find(channel);
  if (handler == engine->handlers.end()) {
    // With no handler the requester gets an empty reply at once, so it never waits for one.
    SendPortAnswer(requester, view, kPortReply, nullptr, 0);
    return 0;
  }
  // The handle is registered before the callback runs, so the handler can answer inside the
  // callback or at any later time.
  auto* response = new FlutterDesktopMessageResponseHandle{requester};
  engine->pending_responses.insert(response);
  FlutterDesktopMessage message = {};
  message.struct_size = sizeof(message);
  message.channel = channel.c_str();
  message.message = data + name_length + 1;
  message.message_size = size - name_length - 1;
  message.response_handle = response;
  // The handler is copied so the call does not go through the map iterator, which the callback
  // could invalidate by changing handlers.
  FlutterDesktopEngine::Handler target = handler->second;
  target.callback(engine->messenger, &message, target.user_data);
  return 1;
}

// Kind 6: one byte (1 listen, 0 stop), then the channel name.
LRESULT Listen(FlutterDesktopEngine* engine, HWND requester, const uint8_t* data, size_t size) {
  // Needs the flag byte plus at least one name byte, a flag of 0 or 1, a known sender, and no zero
  // byte, since the name runs to the end: {1, 'a', 'b'} listens on "ab".
  if (size < 2 || data[0] > 1 || requester == nullptr ||
      std::memchr(data + 1, 0, size - 1) != nullptr) {
    return 0;
  }
  std::string channel(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] == 1) {
    // One listener per channel; a later listen replaces the earlier requester.
    engine->listeners[channel] = requester;
  } else {
    engine->listeners.erase(channel);
  }
  return 1;
}

// Kind 8: the message number, then the application's reply bytes.
LRESULT Answer(FlutterDesktopEngine* engine, const uint8_t* data, size_t size) {
  uint32_t number = 0;
  if (size < sizeof(number)) {
    return 0;
  }
  // memcpy reads the number without assuming alignment, in native byte order.
  std::memcpy(&number, data, sizeof(number));
  auto owed = engine->owed_replies.find(number);
  if (owed == engine->owed_replies.end()) {
    return 0;
  }
  // The entry is copied and erased before the reply runs, so a reply that sends again cannot find
  // or reuse it.
  const FlutterDesktopEngine::OwedReply target = owed->second;
  engine->owed_replies.erase(owed);
  const size_t reply_size = size - sizeof(number);
  // An answer holding just the number reaches the reply as a null pointer with size 0.
  target.reply(reply_size ? data + sizeof(number) : nullptr, reply_size, target.user_data);
  return 1;
}

// The return value is the WM_COPYDATA result: 1 when the request was taken, 0 when it was refused
// or malformed.
LRESULT HandlePortRequest(FlutterDesktopEngine* engine,
                          HWND view,
                          HWND requester,
                          const COPYDATASTRUCT* request) {
  if (!engine->test_port || request == nullptr) {
    return 0;
  }
  const auto* data = static_cast<const uint8_t*>(request->lpData);
  size_t size = request->cbData;
  // An empty request may carry a null pointer; a non-empty one may not.
  if (size != 0 && data == nullptr) {
    return 0;
  }
  switch (request->dwData) {
    case kPortDeliver:
      return DeliverMessage(engine, view, requester, data, size);
    case kPortListen:
      return Listen(engine, requester, data, size);
    case kPortAnswer:
      return Answer(engine, data, size);
    case kPortRecordRequest: {
      std::string record = RecordJson(engine);
      SendPortAnswer(requester, view, kPortRecord, record.data(), record.size());
      return 1;
    }
    case kPortClaim: {
      uint32_t message = 0;
      // The request's size alone picks the action: the shorter form removes a claim, the longer
      // one sets it with its result, any other size is refused.
      if (size == kPortUnclaimSize) {
        std::memcpy(&message, data + kPortClaimMessageOffset, sizeof(message));
        engine->claimed_messages.erase(message);
        return 1;
      }
      if (size == kPortClaimSize) {
        int64_t result = 0;
        std::memcpy(&message, data + kPortClaimMessageOffset, sizeof(message));
        std::memcpy(&result, data + kPortClaimResultOffset, sizeof(result));
        engine->claimed_messages[message] = static_cast<LRESULT>(result);
        return 1;
      }
      return 0;
    }
    default:
      return 0;
  }
}

void ProduceFrame(FlutterDesktopEngine* engine, HWND view) {
  if (engine->first_frame_pending) {
    return;
  }
  ++engine->frames;
  // Invalidating without erasing asks for a WM_PAINT, which redraws the whole client area.
  InvalidateRect(view, nullptr, FALSE);
  if (engine->next_frame_callback == nullptr) {
    return;
  }
  // Cleared before the call, so each callback fires once and a callback that sets a new one keeps
  // it.
  FlutterDesktopVoidCallback callback = engine->next_frame_callback;
  void* user_data = engine->next_frame_user_data;
  engine->next_frame_callback = nullptr;
  engine->next_frame_user_data = nullptr;
  ++engine->next_frame_callbacks;
  // Last: the callback may tear the engine down.
  callback(user_data);
}

void PaintPlaceholder(FlutterDesktopEngine* engine, HWND view) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(view, &paint);
  RECT client;
  GetClientRect(view, &client);
  HBRUSH background = CreateSolidBrush(RGB(0xEE, 0xF3, 0xFA));
  FillRect(dc, &client, background);
  DeleteObject(background);

  wchar_t title[256] = L"";
  GetWindowTextW(GetAncestor(view, GA_ROOT), title, 256);
  UINT dpi = GetDpiForWindow(view);
  // GetDpiForWindow returns 0 on failure; 96 is the unscaled value.
  if (dpi == 0) {
    dpi = 96;
  }
  SetBkMode(dc, TRANSPARENT);
  // A negative height asks for a character height in pixels, from points: 28 pt at 96 dpi is
  // MulDiv(28, 96, 72) = 37 px, at 144 dpi 56 px.
  HFONT title_font = CreateFontW(-MulDiv(28, dpi, 72), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                                 DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0, L"Tahoma");
  HFONT text_font = CreateFontW(-MulDiv(11, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0, L"Tahoma");
  HGDIOBJ old_font = SelectObject(dc, title_font);
  RECT upper = client;
  upper.bottom = client.bottom / 2;
  SetTextColor(dc, RGB(0x1F, 0x3A, 0x5F));
  DrawTextW(dc, title, -1, &upper, DT_CENTER | DT_BOTTOM | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, text_font);
  SetTextColor(dc, RGB(0x4A, 0x5A, 0x70));
  std::wstring detail = L"Flutter view (stand-in engine) \u00B7 " + engine->assets_path;
  RECT lower = client;
  // The gap below the middle scales with DPI: 12 px at 96 dpi, 18 px at 144 dpi.
  lower.top = client.bottom / 2 + MulDiv(12, dpi, 96);
  DrawTextW(dc, detail.c_str(), -1, &lower, DT_CENTER | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old_font);
  DeleteObject(title_font);
  DeleteObject(text_font);
  EndPaint(view, &paint);
}

LRESULT CALLBACK ViewWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Stores the engine passed as CreateWindowExW's last argument; any message arriving before this
  // finds no engine and goes to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(window, message, wparam, lparam);
  }
  auto* engine = reinterpret_cast<FlutterDesktopEngine*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (engine == nullptr) {
    return DefWindowProcW(window, message, wparam, lparam);
  }
  switch (message) {
    case kFrameMessage:
      ProduceFrame(engine, window);
      return 0;
    case WM_TIMER:
      if (wparam == kFirstFrameTimer) {
        if (engine->first_frame_event &&
            WaitForSingleObject(engine->first_frame_event.get(), 0) != WAIT_OBJECT_0) {
          return 0;
        }
        KillTimer(window, kFirstFrameTimer);
        engine->first_frame_pending = false;
        ProduceFrame(engine, window);
        return 0;
      }
      break;
    case WM_SIZE:
      // A resize yields one frame later on the loop, not inside the size message.
      PostMessageW(window, kFrameMessage, 0, 0);
      return 0;
    case WM_ERASEBKGND:
      // Reporting the background as erased avoids a flash, since WM_PAINT fills the whole client
      // area anyway.
      return 1;
    case WM_PAINT:
      PaintPlaceholder(engine, window);
      return 0;
    case WM_COPYDATA:
      // WM_COPYDATA's wparam is the sending window, which answers go back to.
      return HandlePortRequest(engine, window, reinterpret_cast<HWND>(wparam),
                               reinterpret_cast<const COPYDATASTRUCT*>(lparam));
    case WM_NCDESTROY:
      // Clearing the pointer makes any later message skip the engine, which may be freed next.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The flag is set only on success, so a failed registration is tried again on the next view.
void RegisterViewClass() {
  static bool registered = false;
  if (registered) {
    return;
  }
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = ViewWindowProc;
  window_class.hInstance = ThisModule();
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kViewClassName;
  registered = RegisterClassW(&window_class) != 0;
}

// Order matters: the event closes, the optional delay runs, unanswered handles are freed, then the
// messenger is detached and released, surviving only if others still hold it.
void DestroyEngine(FlutterDesktopEngine* engine) {
  engine->first_frame_event.reset();
  // A real application's engine can take a while to shut down.
  if (engine->shutdown_delay_ms != 0) {
    Sleep(engine->shutdown_delay_ms);
  }
  for (const FlutterDesktopMessageResponseHandle* response : engine->pending_responses) {
    delete response;
  }
  // Answers that come later find the messenger without its engine.
  engine->messenger->engine = nullptr;
  FlutterDesktopMessengerRelease(engine->messenger);
  delete engine;
}

}  // namespace

// Fails, writing a line to stderr, without assets or ICU paths, when the environment's failure
// switch is "engine", or when any of the three bundle paths is empty or missing.
FlutterDesktopEngineRef FlutterDesktopEngineCreate(
    const FlutterDesktopEngineProperties* properties) {
  if (properties == nullptr || properties->assets_path == nullptr ||
      properties->icu_data_path == nullptr) {
    WriteErrorLine("cannot start the engine: no assets path or ICU data path was given.");
    return nullptr;
  }
  if (Environment(L"FLUTTER_STANDIN_FAIL") == L"engine") {
    WriteErrorLine("cannot start the engine: engine creation fails (FLUTTER_STANDIN_FAIL=engine).");
    return nullptr;
  }
  auto engine = std::make_unique<FlutterDesktopEngine>();
  engine->assets_path = properties->assets_path;
  engine->icu_data_path = properties->icu_data_path;
  engine->aot_library_path = properties->aot_library_path ? properties->aot_library_path : L"";
  // Holds references into the engine's own strings, which live through the loop.
  struct Required {
    const std::wstring& path;
    bool directory;
  };
  for (const Required& required :
       {Required{engine->assets_path, true}, Required{engine->icu_data_path, false},
        Required{engine->aot_library_path, false}}) {
    std::wstring resolved = ResolveAgainstExecutable(required.path);
    // The AOT library is required as well: an empty path fails like a missing file.
    if (required.path.empty() || !Exists(resolved, required.directory)) {
      WriteErrorLine("cannot start the engine: the application bundle lacks " +
                     Utf8FromWide(resolved.empty() ? L"(no path)" : resolved) + ".");
      return nullptr;
    }
  }
  if (properties->dart_entrypoint != nullptr) {
    engine->entrypoint = properties->dart_entrypoint;
  }
  for (int i = 0; i < properties->dart_entrypoint_argc; ++i) {
    const char* argument = properties->dart_entrypoint_argv[i];
    engine->entrypoint_args.emplace_back(argument ? argument : "");
  }
  // Environment settings are read once, at creation, and later changes have no effect on this
  // engine.
  engine->test_port = Environment(L"FLUTTER_STANDIN_TEST_PORT") == L"1";
  std::wstring delay = Environment(L"FLUTTER_STANDIN_FIRST_FRAME_MS");
  if (!delay.empty()) {
    // wcstoul reads a non-numeric value as 0, meaning no delay.
    engine->first_frame_delay_ms = static_cast<unsigned>(wcstoul(delay.c_str(), nullptr, 10));
  }
  std::wstring event = Environment(L"FLUTTER_STANDIN_FIRST_FRAME_EVENT");
  if (!event.empty()) {
    engine->first_frame_event.reset(OpenEventW(SYNCHRONIZE, FALSE, event.c_str()));
  }
  std::wstring shutdown = Environment(L"FLUTTER_STANDIN_SHUTDOWN_MS");
  if (!shutdown.empty()) {
    engine->shutdown_delay_ms = static_cast<unsigned>(wcstoul(shutdown.c_str(), nullptr, 10));
  }
  // Ownership passes to the caller, ending through EngineDestroy or ViewControllerDestroy.
  return engine.release();
}

bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine) {
  // Refused while a controller holds the engine; destroying that controller ends the engine
  // instead.
  if (engine == nullptr || engine->controller != nullptr) {
    return false;
  }
  DestroyEngine(engine);
  return true;
}

FlutterDesktopMessengerRef FlutterDesktopEngineGetMessenger(FlutterDesktopEngineRef engine) {
  return engine ? engine->messenger : nullptr;
}

FlutterDesktopPluginRegistrarRef FlutterDesktopEngineGetPluginRegistrar(
    FlutterDesktopEngineRef engine,
    const char* plugin_name) {
  if (engine == nullptr) {
    return nullptr;
  }
  // Every call records its name, a null name as "", and returns the same registrar.
  engine->registrar_names.emplace_back(plugin_name ? plugin_name : "");
  return &engine->registrar;
}

void FlutterDesktopEngineSetNextFrameCallback(FlutterDesktopEngineRef engine,
                                              FlutterDesktopVoidCallback callback,
                                              void* user_data) {
  if (engine == nullptr) {
    return;
  }
  // Replaces any callback not yet fired; null clears it.
  engine->next_frame_callback = callback;
  engine->next_frame_user_data = user_data;
}

void FlutterDesktopEngineReloadSystemFonts(FlutterDesktopEngineRef engine) {
  if (engine != nullptr) {
    ++engine->font_reloads;
  }
}

FlutterDesktopViewControllerRef FlutterDesktopViewControllerCreate(int width,
                                                                   int height,
                                                                   FlutterDesktopEngineRef engine) {
  if (engine == nullptr || engine->controller != nullptr) {
    return nullptr;
  }
  auto* controller = new FlutterDesktopViewController();
  controller->engine = engine;
  // Linked before the view is made, so a controller returned without a view still owns the engine
  // and destroys it later.
  engine->controller = controller;
  if (Environment(L"FLUTTER_STANDIN_FAIL") == L"view") {
    WriteErrorLine("no view for the engine (FLUTTER_STANDIN_FAIL=view).");
    return controller;
  }
  RegisterViewClass();
  // Parked as a message-only child until the host adopts it.
  HWND view = CreateWindowExW(0, kViewClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                              width > 0 ? width : 0, height > 0 ? height : 0, HWND_MESSAGE, nullptr,
                              ThisModule(), engine);
  if (view == nullptr) {
    WriteErrorLine("cannot create the view window.");
    return controller;
  }
  controller->view.hwnd = view;
  controller->has_view = true;
  // The first frame waits for the event if one was opened, else for the delay, else it is posted
  // at once.
  if (engine->first_frame_event) {
    // Looked at every 10 ms until it is set.
    engine->first_frame_pending = true;
    SetTimer(view, kFirstFrameTimer, 10, nullptr);
  } else if (engine->first_frame_delay_ms > 0) {
    engine->first_frame_pending = true;
    SetTimer(view, kFirstFrameTimer, engine->first_frame_delay_ms, nullptr);
  } else {
    PostMessageW(view, kFrameMessage, 0, 0);
  }
  return controller;
}

void FlutterDesktopViewControllerDestroy(FlutterDesktopViewControllerRef controller) {
  if (controller == nullptr) {
    return;
  }
  if (controller->view.hwnd != nullptr) {
    // The view is destroyed while the engine is alive, so WM_NCDESTROY detaches it before
    // DestroyEngine frees the engine.
    DestroyWindow(controller->view.hwnd);
  }
  FlutterDesktopEngine* engine = controller->engine;
  delete controller;
  if (engine != nullptr) {
    engine->controller = nullptr;
    DestroyEngine(engine);
  }
}

FlutterDesktopEngineRef FlutterDesktopViewControllerGetEngine(
    FlutterDesktopViewControllerRef controller) {
  return controller ? controller->engine : nullptr;
}

FlutterDesktopViewRef FlutterDesktopViewControllerGetView(
    FlutterDesktopViewControllerRef controller) {
  return controller && controller->has_view ? &controller->view : nullptr;
}

void FlutterDesktopViewControllerForceRedraw(FlutterDesktopViewControllerRef controller) {
  if (controller == nullptr || controller->engine == nullptr) {
    return;
  }
  // Counted even when there is no view to post a frame to.
  ++controller->engine->redraws;
  if (controller->view.hwnd != nullptr) {
    PostMessageW(controller->view.hwnd, kFrameMessage, 0, 0);
  }
}

bool FlutterDesktopViewControllerHandleTopLevelWindowProc(
    FlutterDesktopViewControllerRef controller,
    HWND,
    UINT message,
    WPARAM,
    LPARAM,
    LRESULT* result) {
  if (controller == nullptr || controller->engine == nullptr) {
    return false;
  }
  // Only claimed messages are consumed with their stored result; any other returns false and the
  // host handles it.
  const auto& claimed = controller->engine->claimed_messages;
  auto entry = claimed.find(message);
  if (entry == claimed.end()) {
    return false;
  }
  if (result != nullptr) {
    *result = entry->second;
  }
  return true;
}

HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view) {
  return view ? view->hwnd : nullptr;
}

void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger,
                                        const char* channel,
                                        FlutterDesktopMessageCallback callback,
                                        void* user_data) {
  if (messenger == nullptr || messenger->engine == nullptr || channel == nullptr) {
    return;
  }
  // A null callback removes the channel's handler.
  if (callback == nullptr) {
    messenger->engine->handlers.erase(channel);
  } else {
    messenger->engine->handlers[channel] = {callback, user_data};
  }
}

bool FlutterDesktopMessengerSendResponse(FlutterDesktopMessengerRef messenger,
                                         const FlutterDesktopMessageResponseHandle* handle,
                                         const uint8_t* data,
                                         size_t data_length) {
  if (messenger == nullptr || handle == nullptr) {
    return false;
  }
  FlutterDesktopEngine* engine = messenger->engine;
  if (engine == nullptr) {
    WriteErrorLine("a response was sent after the engine ended; it is dropped.");
    return false;
  }
  // Membership is checked before the handle is read: an answered or never-issued handle is refused
  // without touching it.
  if (engine->pending_responses.erase(handle) == 0) {
    WriteErrorLine("a response was sent for a message that was already answered.");
    return false;
  }
  // Null data sends an empty reply whatever length was given.
  SendPortAnswer(handle->requester, ViewWindow(engine), kPortReply, data, data ? data_length : 0);
  delete handle;
  return true;
}

bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger,
                                 const char* channel,
                                 const uint8_t* message,
                                 size_t message_size) {
  return FlutterDesktopMessengerSendWithReply(messenger, channel, message, message_size, nullptr,
                                              nullptr);
}

bool FlutterDesktopMessengerSendWithReply(FlutterDesktopMessengerRef messenger,
                                          const char* channel,
                                          const uint8_t* message,
                                          size_t message_size,
                                          FlutterDesktopBinaryReply reply,
                                          void* user_data) {
  // Rejected: an empty channel name, or a size with no data.
  if (messenger == nullptr || messenger->engine == nullptr || channel == nullptr ||
      channel[0] == '\0' || (message == nullptr && message_size != 0)) {
    return false;
  }
  FlutterDesktopEngine* engine = messenger->engine;
  // Counted before the listener lookup, so sends with nobody listening are recorded too.
  ++engine->sent[channel];
  auto listener = engine->listeners.find(channel);
  // A listener whose window has closed is forgotten.
  if (listener != engine->listeners.end() && !IsWindow(listener->second)) {
    engine->listeners.erase(listener);
    listener = engine->listeners.end();
  }
  if (listener == engine->listeners.end()) {
    if (reply != nullptr) {
      // With no listener, the reply runs at once with no bytes and the send still succeeds.
      reply(nullptr, 0, user_data);
    }
    return true;
  }
  // Kind 7: the message number, the channel name, a zero byte, the message.
  const uint32_t number = ++engine->last_message_number;
  std::vector<uint8_t> payload(sizeof(number));
  std::memcpy(payload.data(), &number, sizeof(number));
  // strlen + 1 keeps the zero byte: number 1, channel "a", message {9} give 4 + 2 + 1 = 7 bytes.
  payload.insert(payload.end(), channel, channel + std::strlen(channel) + 1);
  if (message_size != 0) {
    payload.insert(payload.end(), message, message + message_size);
  }
  if (reply != nullptr) {
    // Stored before sending, so an answer arriving during SendMessageW finds it.
    engine->owed_replies[number] = {reply, user_data};
  }
  // The listener may answer (kind 8) while this send waits; the answer then
  // reaches `reply` before this call returns.
  SendPortAnswer(listener->second, ViewWindow(engine), kPortSent, payload.data(), payload.size());
  return true;
}

FlutterDesktopMessengerRef FlutterDesktopMessengerAddRef(FlutterDesktopMessengerRef messenger) {
  if (messenger != nullptr) {
    ++messenger->references;
  }
  return messenger;
}

void FlutterDesktopMessengerRelease(FlutterDesktopMessengerRef messenger) {
  // Only the release that brings the count to zero deletes the messenger.
  if (messenger != nullptr && --messenger->references == 0) {
    delete messenger;
  }
}

bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef messenger) {
  return messenger != nullptr && messenger->engine != nullptr;
}

FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar) {
  return registrar ? registrar->engine->messenger : nullptr;
}

void FlutterDesktopResyncOutputStreams(void) {
  // Turns stdio synchronization back on and clears the error state of cout and cerr.
  std::ios_base::sync_with_stdio(true);
  std::cout.clear();
  std::cerr.clear();
}

UINT FlutterDesktopGetDpiForMonitor(HMONITOR monitor) {
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  // Uses the horizontal effective DPI, falling back to 96 for a null monitor, a failed query or a
  // zero value.
  if (monitor != nullptr &&
      SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) && dpi_x != 0) {
    return dpi_x;
  }
  return 96;
}
