/*
 * Shows the program's message boxes and returns the operator's answer. The public calls fill in a
 * Box and pass it to dispatch, which hands it to the installed handler if there is one and
 * otherwise builds a QMessageBox. Box travels by reference, because the text typed into its field
 * comes back in it. Failures are first worded by describe or generalErrorText and then shown as
 * ordinary error boxes.
 */
#include "MessageService.h"

#include "DisplayText.h"
#include "FailureText.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <utility>

namespace chouhao {

namespace {

// Shared by setHandler and dispatch; an empty function means boxes go to the screen.
MessageService::Handler& handler()
{
    static MessageService::Handler h;
    return h;
}

QMessageBox::Icon toQt(MessageService::Icon icon)
{
    switch (icon) {
        case MessageService::Icon::Information:
            return QMessageBox::Information;
        case MessageService::Icon::Warning:
            return QMessageBox::Warning;
        case MessageService::Icon::Error:
            return QMessageBox::Critical;
        case MessageService::Icon::Question:
            return QMessageBox::Question;
        case MessageService::Icon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// The field goes between the text and the buttons, where QMessageBox puts its check box.
QLineEdit* addField(QMessageBox& mb, const QString& label)
{
    // Relies on QMessageBox laying itself out in a grid with a button box. If either is not found,
    // null is returned before anything has moved, and the box appears without a field.
    auto* grid = qobject_cast<QGridLayout*>(mb.layout());
    auto* buttons = mb.findChild<QDialogButtonBox*>();
    if (!grid || !buttons)
        return nullptr;
    int row = 0;
    int column = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    // The buttons' cell is read before they are removed, since the field takes over that row and
    // the buttons go back one row lower with the same column and spans.
    grid->getItemPosition(grid->indexOf(buttons), &row, &column, &rowSpan, &columnSpan);
    grid->removeWidget(buttons);
    auto* line = new QWidget(&mb);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 6, 0, 6);
    auto* caption = new QLabel(label, line);
    auto* field = new QLineEdit(line);
    field->setObjectName(QStringLiteral("field"));
    // Room for six digits and a stray seventh, so that what is typed is seen whole before it is refused.
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 16);
    caption->setBuddy(field);
    layout->addWidget(caption);
    layout->addWidget(field, 1);
    // Starts at column 1 to line up with the text, leaving column 0 to the icon.
    grid->addWidget(line, row, 1, 1, grid->columnCount() - 1);
    grid->addWidget(buttons, row + 1, column, rowSpan, columnSpan);
    return field;
}

// Blocks until the box is closed. For a Yes/No box with a field, the typed text is written back
// into box.field whichever button was pressed.
MessageService::Answer showOnScreen(MessageService::Box& box)
{
    // Line breaks become plain "\n" before shortening, on a copy, so box.text keeps its original
    // wording.
    QMessageBox mb(toQt(box.icon), box.title,
                   shortenForDisplay(QString(box.text).replace(QLatin1String("\r\n"), QLatin1String("\n"))),
                   QMessageBox::NoButton, QApplication::activeWindow());
    mb.setWindowModality(Qt::ApplicationModal);
    mb.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (box.buttons == MessageService::Buttons::YesNo) {
        // The program speaks Chinese whatever Qt's own translations on the machine.
        QPushButton* yes = mb.addButton(QMessageBox::Yes);
        QPushButton* no = mb.addButton(QMessageBox::No);
        yes->setText(QStringLiteral("是(&Y)"));
        no->setText(QStringLiteral("否(&N)"));
        mb.setDefaultButton(box.defaultButton == 2 ? no : yes);
        // Escape or closing the window counts as No, so a confirmation is never given by
        // dismissing it.
        mb.setEscapeButton(no);
        QLineEdit* field = box.fieldLabel.isEmpty() ? nullptr : addField(mb, box.fieldLabel);
        if (field) {
            field->setText(box.field);
            // Typed at once, without a click; Enter still answers the default button.
            QTimer::singleShot(0, field, [field] { field->setFocus(); });
        }
        mb.exec();
        // Read while mb is still alive, as the field is its child.
        if (field)
            box.field = field->text();
        return mb.clickedButton() == yes ? MessageService::Answer::Yes : MessageService::Answer::No;
    }
    QPushButton* ok = mb.addButton(QMessageBox::Ok);
    ok->setText(QStringLiteral("确定"));
    mb.setDefaultButton(ok);
    mb.exec();
    return MessageService::Answer::Ok;
}

} // namespace

// Passing an empty handler brings the screen boxes back.
MessageService::Handler MessageService::setHandler(Handler h)
{
    return std::exchange(handler(), std::move(h));
}

namespace {

MessageService::Answer dispatch(MessageService::Box& box)
{
    if (handler())
        return handler()(box);
    return showOnScreen(box);
}

} // namespace

// Works on a copy, since a handler may change the box it gets; whatever it writes into the field
// is lost here. confirmWithField calls dispatch directly for that reason.
MessageService::Answer MessageService::show(const Box& box)
{
    Box shown = box;
    return dispatch(shown);
}

void MessageService::information(const QString& text, const QString& title, int defaultButton)
{
    show({ text, title, Icon::Information, Buttons::Ok, defaultButton });
}

void MessageService::warning(const QString& text, const QString& title, int defaultButton)
{
    show({ text, title, Icon::Warning, Buttons::Ok, defaultButton });
}

void MessageService::error(const QString& text, const QString& title, int defaultButton)
{
    show({ text, title, Icon::Error, Buttons::Ok, defaultButton });
}

bool MessageService::confirm(const QString& text, const QString& title)
{
    return show({ text, title, Icon::Question, Buttons::YesNo, 2 }) == Answer::Yes;
}

std::optional<QString> MessageService::confirmWithField(const QString& text, const QString& title,
                                                        const QString& fieldLabel)
{
    // The 2 makes No the default button, so a stray Enter does not confirm.
    Box box { text, title, Icon::Question, Buttons::YesNo, 2, fieldLabel, {} };
    if (dispatch(box) != Answer::Yes)
        return std::nullopt;
    // An empty string means Yes with nothing typed, which callers must tell apart from nullopt.
    return box.field;
}

// Wraps the engine's text as an Engine failure so that it is worded by the same describe() as
// storeFailure.
QString MessageService::queryFailureText(const QString& engineError)
{
    return describe(fail(Fault::Engine, engineError)).box();
}

void MessageService::queryFailure(const QString& engineError)
{
    error(queryFailureText(engineError), QStringLiteral("错误"));
}

void MessageService::storeFailure(const Failure& failure)
{
    error(describe(failure).box(), QStringLiteral("错误"));
}

QString generalErrorText(const QString& errorText)
{
    QString text = errorText;
    // Compares character codes: a text ending in a letter, digit or Chinese character gets a full
    // stop, while one ending in "." or ")" stays as it is. The empty check comes first because
    // back() needs a character.
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        text += QLatin1Char('.');
    return text;
}

void reportGeneralError(const QString& errorText)
{
    MessageService::error(generalErrorText(errorText), QStringLiteral("抽号"));
}

} // namespace chouhao
