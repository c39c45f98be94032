// korvu-demodata FOLDER: writes Korvu's demonstration ECU catalogue into FOLDER.
#include "ecu/demodata.h"
#include "platform/filesizesignal.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

int main(int argc, char *argv[])
{
    FileSizeSignal::ignore();
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // arguments() includes the program name, so exactly one FOLDER is needed; exit code 2 reports
    // wrong usage and 1 a failed write.
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: korvu-demodata FOLDER\n");
        return 2;
    }
    QString error;
    if (!DemoData::write(args.at(1), &error)) {
        std::fprintf(stderr, "korvu-demodata: %s\n", qUtf8Printable(error));
        return 1;
    }
    // On success prints FOLDER's absolute native path, so a relative argument such as demo comes
    // out resolved against the current directory.
    std::printf("%s\n", qUtf8Printable(QDir::toNativeSeparators(QDir(args.at(1)).absolutePath())));
    return 0;
}
