/*
 * Sets up what the windows share on a desktop: Qt's Chinese texts, the painted program picture and
 * icon, and Enter as a button press. prepareDesktop ties the start-up steps together and needs the
 * application object to exist, because translators, pixmaps and the window icon depend on it. The
 * Enter handling is separate and is applied to one window at a time, once its buttons are there.
 * The translator in use is kept between calls so that a later call can replace it.
 */
#include "Desktop.h"

#include "Fonts.h"

#include "AppPaths.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTranslator>

#include <memory>

namespace chouhao {

QString installQtTranslations()
{
    // Called again (tests move the program folder), it looks again.
    static QTranslator* installed = nullptr;
    // The old translator is taken out before it is deleted, and the pointer is cleared, so a
    // search that then finds nothing leaves no dangling pointer for the next call.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    // Named outright instead of taken from the system, so the texts are Chinese on a machine set
    // to another language.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const QString programDir = AppPaths::programDir();
    const QStringList folders { programDir, QDir(programDir).filePath(QStringLiteral("translations")),
                                QLibraryInfo::path(QLibraryInfo::TranslationsPath) };
    auto translator = std::make_unique<QTranslator>();
    for (const QString& folder : folders) {
        if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)
            && QCoreApplication::installTranslator(translator.get())) {
            // Ownership passes to the static pointer only once installed; if no folder has the
            // file, the unique_ptr frees the translator.
            installed = translator.release();
            return installed->filePath();
        }
    }
    return QString();
}

QPixmap programPixmap(int size)
{
    // Drawn on a 33-pixel grid and scaled, so the small picture of the draw window and the window
    // icon are the same picture.
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are grid units: at size 66 each unit covers 2 pixels, pen widths
    // included.
    p.scale(size / 33.0, size / 33.0);

    QRadialGradient ball(QPointF(12, 11), 20);
    ball.setColorAt(0, QColor(255, 120, 110));
    ball.setColorAt(1, QColor(190, 20, 20));
    p.setPen(QPen(QColor(140, 10, 10), 1));
    p.setBrush(ball);
    // Inset by 1.5, so the 1-wide outline runs from 1 to 32 and is not clipped at the edge of the
    // grid.
    p.drawEllipse(QRectF(1.5, 1.5, 30, 30));

    p.setPen(QPen(QColor(120, 120, 120), 0.8));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(9.5, 10.5, 14, 12), 2, 2);

    QPainterPath one;
    one.moveTo(14.5, 14.5);
    one.lineTo(17, 12.5);
    one.lineTo(17, 20.5);
    p.setPen(QPen(QColor(200, 0, 0), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(one);
    return pixmap;
}

QIcon programIcon()
{
    QIcon icon;
    for (int size : { 16, 24, 32, 48, 64, 128, 256 })
        icon.addPixmap(programPixmap(size));
    return icon;
}

namespace {

class EnterPresses : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            auto* button = qobject_cast<QPushButton*>(watched);
            // A held key presses once.
            if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
                // Repeats and disabled buttons do nothing, yet the key is still swallowed below,
                // so nothing else acts on it.
                if (!key->isAutoRepeat() && button->isEnabled())
                    button->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// Covers the buttons that exist at the time of the call, nested ones included; a button added
// later needs another call. The window owns the filter, which goes with it.
void pressButtonsOnEnter(QWidget* window)
{
    auto* filter = new EnterPresses(window);
    for (QPushButton* button : window->findChildren<QPushButton*>())
        button->installEventFilter(filter);
}

void prepareDesktop()
{
    installFontFallbacks();
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    installQtTranslations();
    QApplication::setWindowIcon(programIcon());
}

} // namespace chouhao
