// The program entry: one copy per user, then the main window and the event loop.
#include "Desktop.h"
#include "ErrorReport.h"
#include "Fonts.h"
#include "FormMain_F.h"
#include "SingleInstance.h"
#include "login_F.h"

namespace {
const QString kTitle = QStringLiteral("抽号");
}

int main(int argc, char** argv)
{
    if (!chouhao::claimSingleInstance(kTitle))
        return 0;

    chouhao::Application app(argc, argv);
    QApplication::setApplicationName(kTitle);
    chouhao::prepareDesktop();

    chouhao::TFormMain mainWindow;
    mainWindow.show();
    // The password window was shown first; it stays in front of its owner.
    if (QWidget* login = mainWindow.loginWindow()) {
        login->raise();
        login->activateWindow();
    }
    app.exec();
    return 0;
}
