#include "MessageService.h"

#include "DisplayText.h"
#include "FailureText.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

namespace chouhao {

namespace {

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

MessageService::Answer showOnScreen(const MessageService::Box& box)
{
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
        mb.setEscapeButton(no);
        mb.exec();
        return mb.clickedButton() == yes ? MessageService::Answer::Yes : MessageService::Answer::No;
    }
    QPushButton* ok = mb.addButton(QMessageBox::Ok);
    ok->setText(QStringLiteral("确定"));
    mb.setDefaultButton(ok);
    mb.exec();
    return MessageService::Answer::Ok;
}

} // namespace

MessageService::Handler MessageService::setHandler(Handler h)
{
    return std::exchange(handler(), std::move(h));
}

MessageService::Answer MessageService::show(const Box& box)
{
    if (handler())
        return handler()(box);
    return showOnScreen(box);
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
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        text += QLatin1Char('.');
    return text;
}

void reportGeneralError(const QString& errorText)
{
    MessageService::error(generalErrorText(errorText), QStringLiteral("抽号"));
}

} // namespace chouhao
