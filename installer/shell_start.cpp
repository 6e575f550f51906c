#include "shell_start.h"

#include <windows.h>

#include <exdisp.h>
#include <objbase.h>
#include <oleauto.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>

namespace {

// One COM interface pointer, released once.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (pointer_ != nullptr) {
      pointer_->Release();
    }
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;

  T* operator->() const { return pointer_; }
  T* get() const { return pointer_; }
  void** out() { return reinterpret_cast<void**>(&pointer_); }
  T** address() { return &pointer_; }

 private:
  T* pointer_ = nullptr;
};

// A string for automation, freed once.
class Text {
 public:
  explicit Text(const std::wstring& text) : value_(::SysAllocString(text.c_str())) {}
  ~Text() { ::SysFreeString(value_); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  BSTR get() const { return value_; }

 private:
  BSTR value_;
};

VARIANT StringVariant(const Text& text) {
  VARIANT value;
  ::VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = text.get();
  return value;
}

}  // namespace

bool StartThroughTheShell(const std::wstring& program,
                          const std::wstring& arguments,
                          const std::wstring& folder) {
  const HRESULT initialized = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool started = false;
  {
    // The desktop's folder view, and through it the shell's own automation
    // object, which runs in the shell's process.
    Com<IShellWindows> windows;
    Com<IDispatch> desktop;
    Com<IServiceProvider> provider;
    Com<IShellBrowser> browser;
    Com<IShellView> view;
    Com<IDispatch> background;
    Com<IShellFolderViewDual> folder_view;
    Com<IDispatch> application;
    Com<IShellDispatch2> shell;
    VARIANT none;
    ::VariantInit(&none);
    long window = 0;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                     IID_IShellWindows, windows.out())) &&
        windows->FindWindowSW(&none, &none, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH,
                              desktop.address()) == S_OK &&
        desktop.get() != nullptr &&
        SUCCEEDED(desktop->QueryInterface(IID_IServiceProvider, provider.out())) &&
        SUCCEEDED(provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.out())) &&
        SUCCEEDED(browser->QueryActiveShellView(view.address())) &&
        SUCCEEDED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.out())) &&
        SUCCEEDED(background->QueryInterface(IID_IShellFolderViewDual, folder_view.out())) &&
        SUCCEEDED(folder_view->get_Application(application.address())) &&
        SUCCEEDED(application->QueryInterface(IID_IShellDispatch2, shell.out()))) {
      const Text file(program);
      const Text parameters(arguments);
      const Text directory(folder);
      const Text operation(L"open");
      VARIANT show;
      ::VariantInit(&show);
      show.vt = VT_I4;
      show.lVal = SW_SHOWNORMAL;
      started =
          SUCCEEDED(shell->ShellExecute(file.get(), StringVariant(parameters),
                                        StringVariant(directory), StringVariant(operation), show));
    }
  }
  if (SUCCEEDED(initialized)) {
    ::CoUninitialize();
  }
  return started;
}
