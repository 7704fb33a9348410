// Start and stop of the program. The order matters: the console thread
// runs before the client that lives on it, the module manager exists before
// the client registers it, and on the way out the console is stopped and
// its thread ended before anything it could still call is destroyed.

#include <QApplication>
#include <QDebug>
#include <QStyleFactory>
#include <QtGlobal>
#include <memory>

#include "console/client.h"
#include "console/consolethread.h"
#include "mainwindow.h"
#include "metatypes.h"
#include "modules/modulemanager.h"
#include "scenegraphbackend.h"
#include "themepalette.h"

namespace {

const char kTitle[] = "Tavik Technologies: Model 507-X Unified Diagnostic GUI [507-0000-00] [A5]";
constexpr int kConsoleWaits = 5;  // seconds, one wait each
constexpr int kConsoleWaitMs = 1000;

}  // namespace

int main(int argc, char* argv[]) {
    registerMetaTypes();
    qputenv("--autoplay-policy", "user-gesture-required");
    // The web views share GL contexts with the widgets; Qt WebEngine needs
    // this set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    int exitCode = 0;
    {
        QApplication app(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setOrganizationName(QStringLiteral("Tavik Technologies"));
        QApplication::setOrganizationDomain(QStringLiteral("tavik.example"));
        QApplication::setApplicationName(QStringLiteral("Tavik Diagnostics"));
        // Before the main window builds the first web view.
        qDebug().noquote() << chooseSceneGraphBackend();
        {
            const QPalette palette = themePalette(QStringLiteral("Ocean"));
            QApplication::setPalette(palette);

            auto* consoleThread = new gui::ConsoleThread();
            consoleThread->start(QThread::InheritPriority);
            setModuleManager(std::make_shared<ModuleManager>());
            auto* client = new gui::Client(consoleThread);

            setMainWindow(std::make_shared<MainWindow>(client));
            auto window = mainWindow();
            window->init();

            client->startConsole();

            QObject::connect(window.get(), &MainWindow::closeConsole, consoleThread,
                             &QThread::quit);
            QObject::connect(window.get(), &QObject::destroyed, consoleThread, &QThread::quit);
            QObject::connect(consoleThread, &QThread::finished, window.get(),
                             &MainWindow::consoleFinished);

            window->show();
            window->setWindowTitle(QLatin1String(kTitle));

            qDebug() << "Executing...";
            exitCode = QApplication::exec();

            qDebug() << "Stopping client...";
            client->stopConsole();
            for (int n = kConsoleWaits; n >= 1; --n) {
                if (consoleThread->isFinished()) break;
                qDebug().noquote() << QStringLiteral("Waiting for console thread: %1s").arg(n);
                consoleThread->wait(kConsoleWaitMs);
            }
            qDebug() << "Exiting...";

            if (consoleThread->isFinished()) {
                delete consoleThread;
                delete client;
            } else {
                // Deleting a running QThread aborts the process. The thread
                // and the client on it are left to the process's end; the
                // controller is stopped already, so nothing reaches them.
                qWarning() << "Console thread still running; leaving it to the process exit";
            }

            // Modules own timers, which must go while the application object
            // exists; the main window goes before them, as its view shows one.
            window.reset();
            setMainWindow(nullptr);
            if (const auto manager = moduleManager()) manager->removeAllModules();
            setModuleManager(nullptr);
        }
    }
    return exitCode;
}
