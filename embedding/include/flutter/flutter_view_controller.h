#pragma once

#include <windows.h>

#include <memory>
#include <optional>

#include "flutter/dart_project.h"
#include "flutter/flutter_engine.h"
#include "flutter_windows.h"

namespace flutter {

// The Flutter view: a child window that the host adopts as its content.
class FlutterView {
 public:
  explicit FlutterView(FlutterDesktopViewRef view) : view_(view) {}
  HWND GetNativeWindow() const { return FlutterDesktopViewGetHWND(view_); }

 private:
  FlutterDesktopViewRef view_;
};

// Creates an engine for a project and a view for it, and owns both.
class FlutterViewController {
 public:
  // Writes "Failed to create view controller." to standard error when the
  // engine or the view cannot be made; engine() or view() is null then.
  FlutterViewController(int width, int height, const DartProject& project);
  ~FlutterViewController();

  FlutterViewController(const FlutterViewController&) = delete;
  FlutterViewController& operator=(const FlutterViewController&) = delete;

  FlutterEngine* engine() const { return engine_ && engine_->running() ? engine_.get() : nullptr; }
  FlutterView* view() const { return view_.get(); }

  void ForceRedraw();

  // Offers a top-level window message to the view; a value when the view answered it.
  std::optional<LRESULT> HandleTopLevelWindowProc(HWND hwnd,
                                                  UINT message,
                                                  WPARAM wparam,
                                                  LPARAM lparam);

 private:
  std::unique_ptr<FlutterEngine> engine_;
  FlutterDesktopViewControllerRef controller_ = nullptr;
  std::unique_ptr<FlutterView> view_;
};

}  // namespace flutter
