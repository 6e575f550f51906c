// Measures the host against the floor program under the same Wine, in paired
// runs, and prints medians and ratios. A program that prints figures; it never
// fails on time.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "flutter_window.h"
#include "host_contract.h"
#include "host_instance.h"
#include "host_process.h"
#include "keyboard.h"
#include "native_handles.h"
#include "process_usage.h"
#include "settings_files.h"
#include "settings_location.h"
#include "window_channel.h"

namespace orvell {
namespace {

constexpr wchar_t kFloorClass[] = L"ORVELL_FLOOR_WINDOW";

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Spins (yielding) until `condition` holds; false after 10 s.
bool SpinUntil(const std::function<bool()>& condition) {
  double start = Now();
  while (!condition()) {
    if (Now() - start > 10000) {
      return false;
    }
    Sleep(0);
  }
  return true;
}

HWND FindWindowOf(const wchar_t* class_name, DWORD process_id) {
  for (HWND window = FindWindowW(class_name, nullptr); window;
       window = FindWindowExW(nullptr, window, class_name, nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == process_id) {
      return window;
    }
  }
  return nullptr;
}

std::wstring FloorExecutable() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\')) + L"\\floor.exe";
}

// One running program under test: the host or the floor.
struct Subject {
  std::unique_ptr<HostProcess> process;
  HWND window = nullptr;
  double window_ms = 0;   // from CreateProcessW to the window's existence
  double visible_ms = 0;  // to its becoming visible
};

// The host, the floor, or the floor that enters a COM apartment first.
enum class Program { kHost, kFloor, kFloorWithCom };

Subject Start(Program program,
              const std::wstring& appdata,
              const std::wstring& host_executable = std::wstring()) {
  const bool host = program == Program::kHost;
  HostOptions options;
  options.environment[L"APPDATA"] = appdata;
  if (!host) {
    options.executable = FloorExecutable();
  } else if (!host_executable.empty()) {
    options.executable = host_executable;
  }
  if (program == Program::kFloorWithCom) {
    options.arguments = L"com";
  }
  Subject subject;
  double start = Now();
  subject.process = std::make_unique<HostProcess>(options);
  DWORD id = subject.process->id();
  const wchar_t* class_name = host ? kHostWindowClass : kFloorClass;
  SpinUntil([&]() {
    if (!subject.window) {
      subject.window = FindWindowOf(class_name, id);
      subject.window_ms = Now() - start;
    }
    return subject.window && IsWindowVisible(subject.window);
  });
  subject.visible_ms = Now() - start;
  return subject;
}

void Stop(Subject& subject) {
  PostMessageW(subject.window, WM_COMMAND, kMenuExit, 0);
  subject.process->WaitExit(10000);
}

double TimeToHidden(HWND window) {
  double start = Now();
  PostMessageW(window, WM_CLOSE, 0, 0);
  SpinUntil([&]() { return !IsWindowVisible(window); });
  return Now() - start;
}

double TimeToVisible(HWND window) {
  double start = Now();
  PostMessageW(window, WM_COMMAND, kMenuShowMainWindow, 0);
  SpinUntil([&]() { return IsWindowVisible(window) != FALSE; });
  return Now() - start;
}

void Row(const char* what, double host, double floor, const char* unit) {
  std::printf("%-34s host %10.2f %-5s floor %10.2f %-5s ratio %6.2f\n", what, host, unit, floor,
              unit, floor > 0 ? host / floor : 0.0);
}

ProcessUsage Usage(Subject& subject) {
  UniqueHandle process(
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, subject.process->id()));
  return UsageOf(process.get(), subject.process->id());
}

// What the check for a running host of the same settings file adds to a first
// start: forming the path and claiming the record (releasing it happens at the
// end of the run and is shown apart).
void SecondStartCheck(const std::wstring& appdata) {
  SetEnvironmentVariableW(L"APPDATA", appdata.c_str());
  std::vector<double> claims, paths, releases;
  for (int i = 0; i < 1000; ++i) {
    double start = Now();
    auto instance = std::make_unique<HostInstance>(SettingsFilePath());
    paths.push_back(Now() - start);
    if (instance->Claim({}, false) != HostInstance::Outcome::kHost) {
      std::printf("second-start check: the record was taken\n");
      return;
    }
    claims.push_back(Now() - start);
    start = Now();
    instance.reset();
    releases.push_back(Now() - start);
  }
  std::printf(
      "second-start check on a first start (1000 runs): median %.1f us (forming the settings "
      "path %.1f us of it), slowest %.1f us; releasing at the end %.1f us\n\n",
      Median(claims) * 1000.0, Median(paths) * 1000.0,
      *std::max_element(claims.begin(), claims.end()) * 1000.0, Median(releases) * 1000.0);
}

std::wstring TimelineExecutable() {
  std::wstring floor = FloorExecutable();
  return floor.substr(0, floor.find_last_of(L'\\')) + L"\\startup_timeline.exe";
}

// The host's start-up phase by phase (startup_timeline.exe: the host's own
// code, its phases seen through that program's imports), medians of `runs`.
void Timeline(int runs, const std::wstring& appdata) {
  // A remembered place, so that the last phase happens.
  WriteGeometry(appdata, {200, 150, 1100, 850});
  std::vector<std::string> names;
  std::vector<std::vector<double>> ends;
  for (int i = 0; i < runs; ++i) {
    HostOptions options;
    options.environment[L"APPDATA"] = appdata;
    options.executable = TimelineExecutable();
    wchar_t asked[32];
    swprintf(asked, 32, L"%.3f", Now());
    options.arguments = asked;
    HostProcess timeline(options);
    if (timeline.WaitExit(20000) != 0u) {
      std::printf("timeline: the program failed: %s\n", timeline.Stderr().c_str());
      return;
    }
    std::istringstream lines(timeline.Stderr());
    double at = 0;
    std::string name;
    for (size_t phase = 0; lines >> at && std::getline(lines >> std::ws, name); ++phase) {
      if (!name.empty() && name.back() == '\r') {
        name.pop_back();
      }
      if (phase == names.size()) {
        names.push_back(name);
        ends.emplace_back();
      }
      ends[phase].push_back(at);
    }
    Sleep(300);
  }
  std::printf("\nhost start-up, phase by phase (median of %d; ms from the request to start):\n",
              runs);
  double previous = 0;
  for (size_t phase = 0; phase < names.size(); ++phase) {
    double end = Median(ends[phase]);
    std::printf("  %8.1f  +%7.1f  %s\n", end, end - previous, names[phase].c_str());
    previous = end;
  }
  std::printf("\n");
}

// From CreateProcessW to the process's exit.
double StartToExit(const HostOptions& options) {
  const double start = Now();
  HostProcess process(options);
  process.WaitExit(10000);
  return Now() - start;
}

// A second start against a running host, from its creation until it has
// handed its arguments over and ended, against the floor program's whole
// run (created, shown, ended), in turns.
void SecondStart(int runs, const std::wstring& appdata) {
  Subject host = Start(Program::kHost, appdata);
  HostOptions second;
  second.environment[L"APPDATA"] = appdata;
  second.arguments = L"--background orvell://list/1";
  HostOptions floor;
  floor.executable = FloorExecutable();
  floor.arguments = L"once";
  std::vector<double> host_runs, floor_runs;
  for (int i = 0; i < runs; ++i) {
    for (int k = 0; k < 2; ++k) {
      if ((i + k) % 2 == 0) {
        host_runs.push_back(StartToExit(second));
      } else {
        floor_runs.push_back(StartToExit(floor));
      }
    }
  }
  // Every start reached the host: it kept each one for the application.
  host.process->WaitForWindow();
  const std::vector<uint8_t> taken =
      host.process->Call(WindowCall("takeSecondStarts", flutter::EncodableValue()))
          .value_or(std::vector<uint8_t>());
  Row("second start to exit (median)", Median(host_runs), Median(floor_runs), "ms");
  const int expected = std::min(runs, 64);
  const int kept = taken.size() > 3 && taken[0] == 0 && taken[1] == 12 ? taken[2] : -1;
  std::printf("second starts kept for the application: %d of %d\n", kept, expected);
  Stop(host);
}

// The host's memory before and after one update check against the feed in
// ORVELL_BENCH_FEED (tools/bench serves one on the loopback interface, of
// the running version: fetched, its signature checked, read, nothing
// downloaded), and its processor time at idle after it.
void UpdateCheck(Subject& host, int idle_seconds) {
  wchar_t feed[512];
  const DWORD length = GetEnvironmentVariableW(L"ORVELL_BENCH_FEED", feed, 512);
  if (length == 0 || length >= 512) {
    std::printf("update check: not measured (no ORVELL_BENCH_FEED)\n");
    return;
  }
  HKEY opened = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Policies\\Orvell", 0, nullptr, 0,
                      KEY_SET_VALUE, nullptr, &opened, nullptr) != ERROR_SUCCESS) {
    std::printf("update check: the policy could not be written\n");
    return;
  }
  UniqueKey key(opened);
  RegSetValueExW(key.get(), L"UpdateFeed", 0, REG_SZ, reinterpret_cast<const BYTE*>(feed),
                 (length + 1) * sizeof(wchar_t));
  auto state = [&](const char* method) {
    PortClient::Delivery delivery =
        host.process->port().Deliver(FindViewWindow(host.window), "orvell/window",
                                     WindowCall(method, flutter::EncodableValue()));
    std::string bytes;
    if (delivery.reply) {
      bytes.assign(delivery.reply->begin(), delivery.reply->end());
    }
    for (const char* name : {"checking", "idle", "failed", "ready", "off"}) {
      if (bytes.find(name) != std::string::npos) {
        return std::string(name);
      }
    }
    return std::string("unknown");
  };
  // The first check loads what checks use (WinHTTP, CNG and what Wine puts
  // behind them); the later ones show whether a check leaves anything behind.
  const double kMiB = 1024.0 * 1024.0;
  ProcessUsage before = Usage(host);
  ProcessUsage after = before;
  ProcessUsage first = before;
  std::printf("update check: private memory %.2f MiB before the first\n",
              before.private_bytes / kMiB);
  // Ten checks: the memory after the tenth against after the first must stay
  // flat.
  for (int check = 1; check <= 10; ++check) {
    const double start = Now();
    state("checkForUpdates");
    std::string result;
    SpinUntil([&]() {
      result = state("getUpdateState");
      return result != "checking";
    });
    const double took = Now() - start;
    after = Usage(host);
    std::printf("update check %d: %s after %.1f ms; private memory %.2f MiB after it\n", check,
                result.c_str(), took, after.private_bytes / kMiB);
    if (check == 1) {
      first = after;
    }
  }
  std::printf("update check: private memory after the tenth against after the first: %+.2f MiB\n",
              (static_cast<double>(after.private_bytes) - first.private_bytes) / kMiB);
  Sleep(idle_seconds * 1000);
  ProcessUsage idle = Usage(host);
  std::printf("update check: processor time over %d s idle after it: %.0f ms\n", idle_seconds,
              (idle.cpu_100ns - after.cpu_100ns) / 10000.0);
}

// The host against the build before a change (ORVELL_BENCH_BASELINE: the
// orvell.exe of that build's bundle), in turn: start to visible and the
// private memory after start.
void Baseline(int runs, const std::wstring& appdata) {
  wchar_t baseline[MAX_PATH] = L"";
  if (GetEnvironmentVariableW(L"ORVELL_BENCH_BASELINE", baseline, MAX_PATH) == 0) {
    std::printf("against the build before: not measured (no ORVELL_BENCH_BASELINE)\n");
    return;
  }
  const double kMiB = 1024.0 * 1024.0;
  std::vector<double> now_start, before_start, now_memory, before_memory;
  for (int i = 0; i < runs; ++i) {
    for (int k = 0; k < 2; ++k) {
      const bool before = (i + k) % 2 == 1;
      Subject subject =
          Start(Program::kHost, appdata, before ? std::wstring(baseline) : std::wstring());
      // The memory once the start has settled.
      Sleep(500);
      const double memory = Usage(subject).private_bytes / kMiB;
      (before ? before_start : now_start).push_back(subject.visible_ms);
      (before ? before_memory : now_memory).push_back(memory);
      Stop(subject);
      Sleep(300);
    }
  }
  std::printf("%-34s now %10.2f ms   before %10.2f ms   ratio %6.2f\n", "start to visible (median)",
              Median(now_start), Median(before_start), Median(now_start) / Median(before_start));
  std::printf("%-34s now %10.2f MiB  before %10.2f MiB  ratio %6.2f\n",
              "private memory after start", Median(now_memory), Median(before_memory),
              Median(now_memory) / Median(before_memory));
}

// The quick-add hotkey: start to visible with a combination stored against
// without, and a press to visible against "显示主界面" to visible, from the
// tray.
void QuickAddHotkey(int runs, const std::wstring& appdata) {
  std::vector<double> plain, stored;
  for (int i = 0; i < runs; ++i) {
    for (int k = 0; k < 2; ++k) {
      const bool with = (i + k) % 2 == 1;
      WriteSetting(appdata, L"quick_add_hotkey", with ? L"Ctrl+Alt+F12" : nullptr);
      Subject subject = Start(Program::kHost, appdata);
      (with ? stored : plain).push_back(subject.visible_ms);
      Stop(subject);
      Sleep(300);
    }
  }
  Row("start to visible, hotkey stored", Median(stored), Median(plain), "ms");
  std::printf("  (against: the same start with none stored)\n");

  WriteSetting(appdata, L"quick_add_hotkey", L"Ctrl+Alt+F12");
  Subject host = Start(Program::kHost, appdata);
  // A window of another program in front, where the keys are pressed.
  HWND other =
      CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"another program", WS_POPUP | WS_VISIBLE, 0, 0,
                      100, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  std::vector<double> pressed, commanded;
  const int samples = std::max(runs, 51);
  for (int i = 0; i < samples; ++i) {
    for (int k = 0; k < 2; ++k) {
      const bool press = (i + k) % 2 == 0;
      TimeToHidden(host.window);
      SetForegroundWindow(other);
      Sleep(20);
      double took = 0;
      if (press) {
        const double start = Now();
        PressCtrlAlt(VK_F12);
        SpinUntil([&]() { return IsWindowVisible(host.window) != FALSE; });
        took = Now() - start;
      } else {
        took = TimeToVisible(host.window);
      }
      (press ? pressed : commanded).push_back(took);
    }
  }
  DestroyWindow(other);
  std::printf("%-34s press %8.2f ms   command 1001 %8.2f ms   ratio %6.2f\n",
              "hotkey press to visible (median)", Median(pressed), Median(commanded),
              Median(pressed) / Median(commanded));
  Stop(host);
  WriteSetting(appdata, L"quick_add_hotkey", nullptr);
}

int Run(int runs, int cycles, int idle_seconds) {
  TempDir appdata;
  SecondStartCheck(appdata.path());
  std::printf(
      "paired runs: %d starts, %d hides and shows; %d hide/show cycles; idle: %d s each\n\n", runs,
      std::max(runs, 101), cycles, idle_seconds);

  // Start to visible, the three programs in turn, the first of each round
  // changing.
  std::vector<double> host_start, floor_start, com_floor_start, host_window, floor_window;
  const Program programs[] = {Program::kHost, Program::kFloor, Program::kFloorWithCom};
  for (int i = 0; i < runs; ++i) {
    for (int k = 0; k < 3; ++k) {
      Program program = programs[(i + k) % 3];
      Subject subject = Start(program, appdata.path());
      if (program == Program::kHost) {
        host_start.push_back(subject.visible_ms);
        host_window.push_back(subject.window_ms);
      } else if (program == Program::kFloor) {
        floor_start.push_back(subject.visible_ms);
        floor_window.push_back(subject.window_ms);
      } else {
        com_floor_start.push_back(subject.visible_ms);
      }
      Stop(subject);
      // Let the shell finish with the ended program before the next start.
      Sleep(300);
    }
  }
  Row("start to window created (median)", Median(host_window), Median(floor_window), "ms");
  Row("start to visible (median)", Median(host_start), Median(floor_start), "ms");
  Row("start to visible, COM floor", Median(host_start), Median(com_floor_start), "ms");
  Timeline(runs, appdata.path());
  SecondStart(runs, appdata.path());
  Baseline(runs, appdata.path());
  QuickAddHotkey(runs, appdata.path());

  // Hide to the tray and back, on one running instance each.
  Subject host = Start(Program::kHost, appdata.path());
  Subject floor = Start(Program::kFloor, appdata.path());
  std::vector<double> host_hide, floor_hide, host_show, floor_show;
  // The first hide of a run shows the balloon: not what is measured here.
  TimeToHidden(host.window);
  TimeToVisible(host.window);
  // Hiding and showing take milliseconds: many more samples than starts.
  const int samples = std::max(runs, 101);
  for (int i = 0; i < samples; ++i) {
    // Each measured alone, the other one hidden, the order alternating.
    for (int order = 0; order < 2; ++order) {
      bool measure_host = (order == 0) == (i % 2 == 0);
      Subject& subject = measure_host ? host : floor;
      Subject& other = measure_host ? floor : host;
      if (IsWindowVisible(other.window)) {
        TimeToHidden(other.window);
      }
      if (!IsWindowVisible(subject.window)) {
        TimeToVisible(subject.window);
      }
      Sleep(20);
      (measure_host ? host_hide : floor_hide).push_back(TimeToHidden(subject.window));
      (measure_host ? host_show : floor_show).push_back(TimeToVisible(subject.window));
    }
  }
  Row("close to hidden (median)", Median(host_hide), Median(floor_hide), "ms");
  TimeToVisible(host.window);
  TimeToVisible(floor.window);
  Row("command 1001 to visible (median)", Median(host_show), Median(floor_show), "ms");

  // Idle processor time, shown and then hidden (Wine counts it in 10 ms ticks).
  for (int hidden = 0; hidden < 2; ++hidden) {
    if (hidden) {
      TimeToHidden(host.window);
      TimeToHidden(floor.window);
    }
    ProcessUsage host_before = Usage(host), floor_before = Usage(floor);
    Sleep(idle_seconds * 1000);
    ProcessUsage host_after = Usage(host), floor_after = Usage(floor);
    Row(hidden ? "idle hidden: processor time" : "idle shown: processor time",
        (host_after.cpu_100ns - host_before.cpu_100ns) / 10000.0,
        (floor_after.cpu_100ns - floor_before.cpu_100ns) / 10000.0, "ms");
  }
  TimeToVisible(host.window);
  TimeToVisible(floor.window);

  // Memory and handles after start and after the cycles.
  ProcessUsage host_start_usage = Usage(host), floor_start_usage = Usage(floor);
  for (int i = 0; i < cycles; ++i) {
    TimeToHidden(host.window);
    TimeToVisible(host.window);
    TimeToHidden(floor.window);
    TimeToVisible(floor.window);
  }
  ProcessUsage host_end = Usage(host), floor_end = Usage(floor);
  const double kMiB = 1024.0 * 1024.0;
  Row("private memory after start", host_start_usage.private_bytes / kMiB,
      floor_start_usage.private_bytes / kMiB, "MiB");
  Row("private memory after the cycles", host_end.private_bytes / kMiB,
      floor_end.private_bytes / kMiB, "MiB");
  Row("handles after start", host_start_usage.handles, floor_start_usage.handles, "");
  Row("handles after the cycles", host_end.handles, floor_end.handles, "");
  std::printf(
      "\nprivate memory: host - floor = %.2f MiB after start, %.2f MiB after the cycles\n",
      (static_cast<double>(host_start_usage.private_bytes) - floor_start_usage.private_bytes) /
          kMiB,
      (static_cast<double>(host_end.private_bytes) - floor_end.private_bytes) / kMiB);
  UpdateCheck(host, idle_seconds);
  Stop(host);
  Stop(floor);
  return 0;
}

}  // namespace
}  // namespace orvell

int wmain(int argc, wchar_t** argv) {
  int runs = argc > 1 ? _wtoi(argv[1]) : 11;
  int cycles = argc > 2 ? _wtoi(argv[2]) : 1000;
  int idle = argc > 3 ? _wtoi(argv[3]) : 10;
  return orvell::Run(runs, cycles, idle);
}
