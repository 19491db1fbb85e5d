#pragma once

#include <QString>

class QWidget;

namespace chouhao {

// Makes the child window of that window name ("sart", "Import", "setpass", "about"), owned by
// `owner`; nullptr for any other name.
QWidget* createChildWindow(const QString& name, QWidget* owner);

} // namespace chouhao
