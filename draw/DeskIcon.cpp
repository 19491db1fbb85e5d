/*
 * Supplies the program's picture at the one size the desk windows show.
 */
#include "DeskIcon.h"

#include "Desktop.h"

namespace chouhao {

QPixmap deskIcon()
{
    return programPixmap(33);
}

} // namespace chouhao
