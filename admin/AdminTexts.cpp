#include "AdminTexts.h"

#include <cmath>

namespace chouhao::admin::text {

int progressPercent(qint64 current, qint64 total)
{
    if (total <= 0)
        return 0;
    // nearbyint follows the default rounding mode, which rounds a half to even.
    return int(std::nearbyint(double(current) / double(total) * 100.0));
}

QString importProgress(qint64 current, qint64 total)
{
    return QStringLiteral("操作：导入总数据条数：%1，当前操作第：%2条,进度:%3%")
        .arg(total)
        .arg(current)
        .arg(progressPercent(current, total));
}

QString exportProgress(qint64 current, qint64 total)
{
    return QStringLiteral("操作：导出总数：%1，当前操作第：%2条,进度%3%")
        .arg(total)
        .arg(current)
        .arg(progressPercent(current, total));
}

} // namespace chouhao::admin::text
