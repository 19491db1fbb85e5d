#include "FileDialogService.h"

#include <QFileDialog>
#include <QRegularExpression>

#include <utility>

namespace chouhao {

namespace {
FileDialogService::Handler& handler()
{
    static FileDialogService::Handler h;
    return h;
}
} // namespace

FileDialogService::Handler FileDialogService::setHandler(Handler h)
{
    return std::exchange(handler(), std::move(h));
}

QString FileDialogService::getOpenFileName(QWidget* parent, const QString& filter)
{
    if (handler())
        return handler()({ Kind::Open, filter, {} });
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

QString FileDialogService::getSaveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix)
{
    if (handler())
        return handler()({ Kind::Save, filter, defaultSuffix });
    QFileDialog dialog(parent, QString(), QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix);
    // A name typed without a suffix takes that of the kind of file chosen in the list.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, defaultSuffix](const QString& kind) {
        static const QRegularExpression oneSuffix(QStringLiteral("\\(\\*\\.(\\w+)\\)$"));
        const QRegularExpressionMatch m = oneSuffix.match(kind);
        dialog.setDefaultSuffix(m.hasMatch() ? m.captured(1) : defaultSuffix);
    });
    // The window asks itself before it replaces a file, through the message service that tests script.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

} // namespace chouhao
