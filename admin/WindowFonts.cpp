#include "WindowFonts.h"

#include <QFont>
#include <QWidget>

namespace chouhao::admin {

namespace {

void applyTo(QWidget* w)
{
    QFont f = w->font();
    const QString family = f.family();
    QStringList families { family };
    if (family == QStringLiteral("宋体"))
        families << QStringLiteral("SimSun") << QStringLiteral("Noto Serif CJK SC");
    else if (family == QStringLiteral("微软雅黑"))
        families << QStringLiteral("Microsoft YaHei") << QStringLiteral("Noto Sans CJK SC");
    else
        families << QStringLiteral("Noto Sans CJK SC");
    f.setFamilies(families);
    if (f.pointSizeF() > 0)
        f.setPixelSize(qRound(f.pointSizeF() * 96.0 / 72.0));
    w->setFont(f);
}

} // namespace

void applyWindowsFonts(QWidget* form)
{
    applyTo(form);
    for (QWidget* child : form->findChildren<QWidget*>())
        if (child->testAttribute(Qt::WA_SetFont))
            applyTo(child);
}

} // namespace chouhao::admin
