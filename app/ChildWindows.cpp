/*
 * Maps a window name to a newly built child window; each call makes another one, so a caller
 * wanting a single copy must look for an open one first.
 */
#include "ChildWindows.h"

#include "aboutus.h"

#include "Importform.h"
#include "sart1.h"
#include "setpassword.h"
#include "sheet.h"

namespace chouhao {

QWidget* createChildWindow(const QString& name, QWidget* owner, const Services& services)
{
    // Letter case counts in these comparisons: "import" matches nothing and falls through to
    // nullptr.
    if (name == QLatin1String("sart"))
        return new Tsart(services, owner);
    if (name == QLatin1String("Import"))
        return new TImport(services, owner);
    if (name == QLatin1String("setpass"))
        return new Tsetpass(services, owner);
    if (name == QLatin1String("about"))
        return new Tabout(services, owner);
    if (name == QLatin1String("sheet"))
        return new Tsheet(services, owner);
    return nullptr;
}

} // namespace chouhao
