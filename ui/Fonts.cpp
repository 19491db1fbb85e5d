/*
 * Maps the form fonts to installed faces and turns point sizes into pixels, so forms keep their
 * drawn proportions at other screen resolutions.
 */
#include "Fonts.h"

#include <QFont>
#include <QStringList>
#include <QWidget>

namespace chouhao {

void installFontFallbacks()
{
    // The static's initialiser runs once, so later calls do not add the substitutions again.
    static const bool installed = [] {
        // The monospaced CJK face has SimSun's metrics (Latin half as wide as Chinese), so texts laid
        // out for it keep their widths.
        QFont::insertSubstitutions(QStringLiteral("宋体"),
                                   { QStringLiteral("SimSun"), QStringLiteral("Noto Sans Mono CJK SC"),
                                     QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC") });
        QFont::insertSubstitutions(QStringLiteral("微软雅黑"),
                                   { QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC") });
        QFont::insertSubstitutions(QStringLiteral("Arial"),
                                   { QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans CJK SC") });
        return true;
    }();
    (void)installed;
}

namespace {

void keepDrawnSize(QWidget* w)
{
    QFont f = w->font();
    // A font already set in pixels reports -1 and keeps its size. At 96 dots per inch, 9 points
    // become 12 pixels.
    if (f.pointSizeF() > 0)
        f.setPixelSize(qRound(f.pointSizeF() * 96.0 / 72.0));
    w->setFont(f);
}

} // namespace

void applyFormFonts(QWidget* form)
{
    installFontFallbacks();
    keepDrawnSize(form);
    // The form goes first, and children without a font of their own inherit its pixel size. Only
    // those with their own font need converting.
    for (QWidget* child : form->findChildren<QWidget*>())
        if (child->testAttribute(Qt::WA_SetFont))
            keepDrawnSize(child);
}

} // namespace chouhao
