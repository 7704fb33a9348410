/*
 * Runs a plain Qt event loop and logs when it starts and finishes.
 */
#include "consolethread.h"

#include <QDebug>

namespace gui {

void ConsoleThread::run() {
    qDebug() << "Console thread running";
    const int code = exec();
    qDebug() << "Console thread finished:" << code;
}

}  // namespace gui
