#pragma once

#include "MessageService.h"

#include "Error.h"

#include <QApplication>

#include <exception>
#include <utility>

namespace chouhao {

// Runs f; an error it raises ends it and goes to the general error report, so no exception ever
// leaves a handler into Qt's code.
template <typename F> void runGuarded(F&& f)
{
    try {
        std::forward<F>(f)();
    } catch (const Error& e) {
        reportGeneralError(e.text());
    } catch (const std::exception& e) {
        reportGeneralError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        reportGeneralError(QStringLiteral("未知错误"));
    }
}

// Wraps a handler for connect(): guard(this, &Window::btn1Click).
template <typename T> auto guard(T* object, void (T::*handler)())
{
    return [object, handler] { runGuarded([&] { (object->*handler)(); }); };
}

// The application object: its event dispatch is the last place where an uncaught error is
// turned into the general error report.
class Application : public QApplication
{
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace chouhao
