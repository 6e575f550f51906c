#include "flutter/flutter_view_controller.h"

#include <iostream>

namespace flutter {

FlutterViewController::FlutterViewController(int width, int height, const DartProject& project)
    : engine_(std::make_unique<FlutterEngine>(project)) {
  if (engine_->running()) {
    controller_ = FlutterDesktopViewControllerCreate(width, height, engine_->engine_);
    // Only a controller that was made has taken the engine over; otherwise
    // the engine object still ends it.
    if (controller_ != nullptr) {
      engine_->RelinquishEngine();
      if (FlutterDesktopViewRef view = FlutterDesktopViewControllerGetView(controller_)) {
        view_ = std::make_unique<FlutterView>(view);
      }
    }
  }
  if (view_ == nullptr) {
    std::cerr << "Failed to create view controller." << std::endl;
  }
}

FlutterViewController::~FlutterViewController() {
  if (controller_ != nullptr) {
    // Ends the engine as well; the engine object only forgets it afterwards.
    FlutterDesktopViewControllerDestroy(controller_);
  }
}

void FlutterViewController::ForceRedraw() {
  FlutterDesktopViewControllerForceRedraw(controller_);
}

std::optional<LRESULT> FlutterViewController::HandleTopLevelWindowProc(HWND hwnd,
                                                                       UINT message,
                                                                       WPARAM wparam,
                                                                       LPARAM lparam) {
  LRESULT result = 0;
  if (controller_ != nullptr && FlutterDesktopViewControllerHandleTopLevelWindowProc(
                                    controller_, hwnd, message, wparam, lparam, &result)) {
    return result;
  }
  return std::nullopt;
}

}  // namespace flutter
