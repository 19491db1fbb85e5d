#pragma once

#include <QString>

class QWidget;

namespace chouhao {

// Makes the child window of that window name ("sart", "Import", "setpass", "about"); the window
// shows itself in the main window. nullptr for any other name.
QWidget* createChildWindow(const QString& name);

} // namespace chouhao
