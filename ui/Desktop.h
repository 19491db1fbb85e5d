#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

class QWidget;

namespace chouhao {

// Qt's own Chinese texts (file dialogs, context menus, standard buttons): qtbase_zh_CN.qm beside
// the program first (where a Windows installation puts it), then in its translations folder, then
// in Qt's translations folder. Returns the file loaded, or empty when none was found.
QString installQtTranslations();

// The program's own picture, a red lot ball with a number slip, painted at any size.
QPixmap programPixmap(int size);
// The window icon every window carries, in the sizes a desktop asks for.
QIcon programIcon();

// Enter on a focused push button of the window presses it, as on Windows (Qt does so only in
// dialogs, for the default button).
void pressButtonsOnEnter(QWidget* window);

// What the program sets up before its first window: font fallbacks, Qt's Chinese texts, the
// window icon. main() and the window tests call it.
void prepareDesktop();

} // namespace chouhao
