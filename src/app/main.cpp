#include "app/mainwindow.h"
#include "app/startup.h"
#include "app/translationmanagerservice.h"
#include "base/appsettings.h"
#include "base/klog.h"
#include "base/translationmgr.h"
#include "gpu/vectorwindow.h"
#include "platform/crashhandler.h"
#include "platform/filesizesignal.h"
#include "platform/terminationwatcher.h"

#include <QApplication>
#include <cstdio>

static void translateLogLine(const QString &line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

int main(int argc, char *argv[])
{
    FileSizeSignal::ignore();
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    CrashHandler::install();

    QApplication app(argc, argv);
    Startup::applyIdentity(app);
    Startup::applyFontAndPalette(app);
    // Logging first, so the translator's own log lines have somewhere to go.
    Startup::configureLogging();
    TranslationMgr::getInstance(&app);
    Startup::preloadEdiabas(Startup::isSimulationMode(QCoreApplication::arguments()));

    if (Startup::isTranslateMode(QCoreApplication::arguments())) {
        auto *service = new TranslationManagerService;
        QObject::connect(service, &TranslationManagerService::logLine, service, &translateLogLine,
                         Qt::DirectConnection);
        const bool ok = service->convertTxtToPo();
        delete service;
        return ok ? 0 : 1;
    }

    // The GL windows' renderer probe loads the driver on a worker thread meanwhile.
    VectorWindow::startRendererProbe();
    int code = 0;
    {
        // Watched before the window is made: a signal during the start closes it in order once the
        // event loop runs, instead of ending the process where it stands.
        TerminationWatcher termination;
        QObject::connect(&termination, &TerminationWatcher::terminationRequested, &app, [](int sig) {
            KLOG_INFO("main", "signal %d: closing", sig);
            QApplication::closeAllWindows();
            QApplication::quit();
        });
        MainWindow window(QCoreApplication::arguments());
        window.show();
        window.themes().applyMdiThemeBackground();
        window.themes().repolishWidgets();
        window.restoreWindowState();
        code = app.exec();
    }
    AppSettings::instance().sync();
    return code;
}
