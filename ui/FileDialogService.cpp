/*
 * Asks for a file name to open or save, either from an installed handler or from Qt's file dialog.
 * Both calls look at the handler first, and when one is set no dialog is built and its answer is
 * returned as it is. The save dialog also keeps the suffix in step with the chosen file type while
 * it is open.
 */
#include "FileDialogService.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

#include <utility>

namespace chouhao {

namespace {
// A local static is built on first use, so the handler is ready however early it is set.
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
        return handler()({ Kind::Open, filter, {}, {} });
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

QString FileDialogService::getSaveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix,
                                           const QString& proposedName)
{
    if (handler())
        return handler()({ Kind::Save, filter, defaultSuffix, proposedName });
    QFileDialog dialog(parent, QString(), QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix);
    if (!proposedName.isEmpty())
        dialog.selectFile(proposedName);
    // A name typed without a suffix takes that of the kind of file chosen in the list; the proposed
    // name changes its suffix with it.
    const QString proposedBase = QFileInfo(proposedName).completeBaseName();
    // Runs each time another file type is picked, while exec() below is still going; the dialog is
    // both sender and context, so the captured reference stays valid.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, defaultSuffix, proposedBase](const QString& kind) {
                         // Matches a filter with exactly one plain suffix: "*.csv (*.csv)" gives
                         // "csv". A list such as "(*.csv *.txt)" or "(*.*)" does not match and
                         // brings back the caller's default suffix.
                         static const QRegularExpression oneSuffix(QStringLiteral("\\(\\*\\.(\\w+)\\)$"));
                         const QRegularExpressionMatch m = oneSuffix.match(kind);
                         dialog.setDefaultSuffix(m.hasMatch() ? m.captured(1) : defaultSuffix);
                         if (proposedBase.isEmpty() || !m.hasMatch())
                             return;
                         const QStringList chosen = dialog.selectedFiles();
                         // Compares names without their last suffix: with "list.csv" proposed,
                         // picking txt gives "list.txt", but a typed "other" is left alone.
                         if (chosen.isEmpty() || QFileInfo(chosen.constFirst()).completeBaseName() == proposedBase)
                             dialog.selectFile(proposedBase + QLatin1Char('.') + m.captured(1));
                     });
    // The window asks itself before it replaces a file, through the message service that tests script.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

} // namespace chouhao
