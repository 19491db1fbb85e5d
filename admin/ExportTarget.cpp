/*
 * Hands the question of files in use to AppPaths unchanged.
 */
#include "ExportTarget.h"

#include "AppPaths.h"

namespace chouhao::admin {

QString fileInUse(const QString& fileName)
{
    return AppPaths::inUse(fileName);
}

} // namespace chouhao::admin
