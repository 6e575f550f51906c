/*
 * Opens a program through the running desktop shell rather than from this process. It finds the
 * desktop window through the shell-windows object's local server, goes from that window's
 * top-level browser to its active view, then from the view's background object to the shell
 * application object. It calls that object's ShellExecute with the "open" verb. Each step runs
 * only when the one before succeeded, and any failure leaves the result false.
 */
#include "shell_start.h"

#include <windows.h>

#include <exdisp.h>
#include <objbase.h>
#include <oleauto.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>

#include "native_handles.h"

namespace {

// The variant points at the string that text holds and is never cleared, so text must stay alive
// until the call that receives the variant returns.
VARIANT StringVariant(const UniqueBstr& text) {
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
  // Declared outside the inner block so that every interface pointer in that block is released
  // before the apartment object is destroyed.
  const ComApartment apartment(COINIT_APARTMENTTHREADED);
  bool started = false;
  {
    // The desktop's folder view, and through it the shell's own automation
    // object, which runs in the shell's process.
    ComPtr<IShellWindows> windows;
    ComPtr<IDispatch> desktop;
    ComPtr<IServiceProvider> provider;
    ComPtr<IShellBrowser> browser;
    ComPtr<IShellView> view;
    ComPtr<IDispatch> background;
    ComPtr<IShellFolderViewDual> folder_view;
    ComPtr<IDispatch> application;
    ComPtr<IShellDispatch2> shell;
    VARIANT none;
    ::VariantInit(&none);
    long window = 0;
    // FindWindowSW is tested against S_OK rather than with SUCCEEDED because S_FALSE means no
    // desktop window was found; the null check guards the same case.
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                     IID_IShellWindows, windows.put_void())) &&
        windows->FindWindowSW(&none, &none, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH,
                              desktop.put()) == S_OK &&
        desktop.get() != nullptr &&
        SUCCEEDED(desktop->QueryInterface(IID_IServiceProvider, provider.put_void())) &&
        SUCCEEDED(
            provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.put_void())) &&
        SUCCEEDED(browser->QueryActiveShellView(view.put())) &&
        SUCCEEDED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.put_void())) &&
        SUCCEEDED(background->QueryInterface(IID_IShellFolderViewDual, folder_view.put_void())) &&
        SUCCEEDED(folder_view->get_Application(application.put())) &&
        SUCCEEDED(application->QueryInterface(IID_IShellDispatch2, shell.put_void()))) {
      const UniqueBstr file(program.c_str());
      const UniqueBstr parameters(arguments.c_str());
      const UniqueBstr directory(folder.c_str());
      const UniqueBstr operation(L"open");
      VARIANT show;
      ::VariantInit(&show);
      show.vt = VT_I4;
      show.lVal = SW_SHOWNORMAL;
      started =
          SUCCEEDED(shell->ShellExecute(file.get(), StringVariant(parameters),
                                        StringVariant(directory), StringVariant(operation), show));
    }
  }
  return started;
}
