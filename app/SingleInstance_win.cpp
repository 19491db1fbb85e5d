#include "SingleInstance.h"

#include <windows.h>

#include <string>

namespace chouhao {

bool claimSingleInstance(const QString& title)
{
    const std::wstring text = title.toStdWString();
    if (HWND running = FindWindowW(nullptr, text.c_str())) {
        // The window belongs to another process: the request has no visible effect, as intended.
        SetFocus(running);
        return false;
    }
    // The application window: hidden, titled with the program's title, for later copies to find.
    // The main window's caption differs, so this copy never finds itself before this point.
    static const HWND appWindow = CreateWindowExW(0, L"STATIC", text.c_str(), WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    static_cast<void>(appWindow);
    return true;
}

} // namespace chouhao
