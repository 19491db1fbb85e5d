#pragma once

#include "Services.h"

#include <QString>

class QWidget;

namespace chouhao {

// Makes the child window of that window name ("sart", "Import", "setpass", "about", "sheet"), owned
// by `owner`, working with `services`; nullptr for any other name.
QWidget* createChildWindow(const QString& name, QWidget* owner, const Services& services);

} // namespace chouhao
