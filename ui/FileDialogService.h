#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace chouhao {

// Every file dialog goes through here, so tests can answer them. An empty name means cancelled.
class FileDialogService
{
public:
    enum class Kind { Open, Save };
    struct Request
    {
        Kind kind = Kind::Open;
        QString filter; // Qt form, e.g. "*.csv (*.csv);;*.txt (*.txt)"
        QString defaultSuffix; // save dialogs
        QString proposedName; // save dialogs: the name the dialog offers, e.g. "选手名单-20240305.csv"
    };
    using Handler = std::function<QString(const Request&)>;
    static Handler setHandler(Handler handler); // returns the one it replaces

    static QString getOpenFileName(QWidget* parent, const QString& filter);
    // A proposed name follows the kind of file chosen in the list as long as the operator has not
    // typed another name.
    static QString getSaveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix,
                                   const QString& proposedName = QString());
};

} // namespace chouhao
