/*
 * Sends each event delivery through runGuarded; a handler that throws is reported and counts as
 * false.
 */
#include "ErrorReport.h"

namespace chouhao {

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    bool result = false;
    runGuarded([&] { result = QApplication::notify(receiver, event); });
    return result;
}

} // namespace chouhao
