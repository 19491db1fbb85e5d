#include "Fonts.h"

#include <QFont>
#include <QStringList>

namespace chouhao {

void installFontFallbacks()
{
    static const bool installed = [] {
        // The monospaced CJK face has SimSun's metrics (Latin half as wide as Chinese), so texts laid
        // out for it keep their widths.
        QFont::insertSubstitutions(QStringLiteral("宋体"),
                                   {QStringLiteral("SimSun"), QStringLiteral("Noto Sans Mono CJK SC"),
                                    QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
        QFont::insertSubstitutions(QStringLiteral("微软雅黑"),
                                   {QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC")});
        QFont::insertSubstitutions(QStringLiteral("Arial"),
                                   {QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans CJK SC")});
        return true;
    }();
    (void)installed;
}

} // namespace chouhao
