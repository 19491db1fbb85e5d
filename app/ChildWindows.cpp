#include "ChildWindows.h"

#include "aboutus.h"

#include "Importform.h"
#include "sart1.h"
#include "setpassword.h"
#include "sheet.h"

namespace chouhao {

QWidget* createChildWindow(const QString& name, QWidget* owner)
{
    if (name == QLatin1String("sart"))
        return new Tsart(owner);
    if (name == QLatin1String("Import"))
        return new TImport(owner);
    if (name == QLatin1String("setpass"))
        return new Tsetpass(owner);
    if (name == QLatin1String("about"))
        return new Tabout(owner);
    if (name == QLatin1String("sheet"))
        return new Tsheet(owner);
    return nullptr;
}

} // namespace chouhao
