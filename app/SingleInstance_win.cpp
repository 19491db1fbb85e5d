#include "SingleInstance.h"

#include <windows.h>

#include <string>

namespace chouhao {

bool claimSingleInstance(const QString& title)
{
    const std::wstring text = title.toStdWString();
    if (HWND running = FindWindowW(nullptr, text.c_str())) {
        SetFocus(running);
        // The running copy's main window comes to the front: this copy was just started by the
        // operator, so it may hand the foreground on.
        if (HWND main = FindWindowW(nullptr, L"抽号[程序作者：QQVarnoth]")) {
            if (IsIconic(main))
                ShowWindow(main, SW_RESTORE);
            SetForegroundWindow(main);
        }
        return false;
    }
    // The application window: hidden, titled with the program's title, for later copies to find.
    // The main window's caption differs, so this copy never finds itself before this point.
    static const HWND appWindow = CreateWindowExW(0, L"STATIC", text.c_str(), WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    static_cast<void>(appWindow);
    return true;
}

void listenForLaterCopies(const QString&, QObject*, std::function<void()>)
{
    // A later copy brings the main window to the front itself.
}

} // namespace chouhao
