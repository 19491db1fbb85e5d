#include "ChildWindows.h"

#include "ProgramRefs.h"
#include "aboutus.h"

namespace chouhao {

QWidget* createChildWindow(const QString& name)
{
    QWidget* owner = refs().mainWindow;
    if (name == QLatin1String("about"))
        return new Tabout(owner);
    return nullptr;
}

} // namespace chouhao
