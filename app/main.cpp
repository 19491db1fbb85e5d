// The program entry: one copy per user and per data file (a server takes many), then the main window and the event
// loop.
#include "Desktop.h"
#include "ErrorReport.h"
#include "Fonts.h"
#include "FormMain_F.h"
#include "SingleInstance.h"
#include "login_F.h"

#include "AppPaths.h"
#include "Platform.h"
#include "Settings.h"

#include <memory>

namespace {
const QString kTitle = QStringLiteral("抽号");
}

int main(int argc, char** argv)
{
    chouhao::platform::disableCoreDumps();
    if (!chouhao::claimSingleInstance(kTitle))
        return 0;

    chouhao::Application app(argc, argv);
    // One copy per data file as well, whoever starts it and with whatever runtime folder: two
    // copies drawing on one file would overwrite each other's numbers. A server takes many desks
    // at once, each holding its group while it draws.
    std::unique_ptr<chouhao::platform::FileLock> dataFileLock;
    if (chouhao::Settings::installed().server().isEmpty()) {
        dataFileLock
            = std::make_unique<chouhao::platform::FileLock>(chouhao::AppPaths::lockFile(chouhao::AppPaths::dataFile()));
        if (dataFileLock->state() == chouhao::platform::FileLock::State::Busy)
            return 0;
    }
    QApplication::setApplicationName(kTitle);
    chouhao::prepareDesktop();

    chouhao::TFormMain mainWindow;
    chouhao::listenForLaterCopies(kTitle, &mainWindow, [&mainWindow] { mainWindow.comeToFront(); });
    mainWindow.show();
    // The password window was shown first; it stays in front of its owner.
    if (QWidget* login = mainWindow.loginWindow()) {
        login->raise();
        login->activateWindow();
    }
    app.exec();
    return 0;
}
