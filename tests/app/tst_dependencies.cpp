// One small real use of every library the program is built on, so a broken dependency fails early.
#include <QMainWindow>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDataVisualization/QSurfaceDataProxy>
#include <QtHttpServer/QHttpServer>
#include <QtNetwork/QTcpServer>
#include <QtOpenGLWidgets/QOpenGLWidget>
#include <QtQml/QJSEngine>
#include <QtSerialPort/QSerialPortInfo>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlQuery>
#include <QtSvg/QSvgRenderer>
#include <QtWebSockets/QWebSocketServer>
#include <QtXml/QDomDocument>

#include <DockManager.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <log4cplus/logger.h>
#include <muParser.h>
#include <png.h>
#include <qrcodegen.hpp>
#include <qt6keychain/keychain.h>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <zlib.h>

// Each slot makes a small call into one or more libraries and checks a result that the call can
// only produce if the library was linked, loaded and actually ran.
class TestDependencies : public QObject
{
    Q_OBJECT
private slots:
    void qtModules()
    {
        QJSEngine js;
        // The script is evaluated, not only parsed, so 6*7 coming back as 42 shows the engine
        // executes code.
        QCOMPARE(js.evaluate("6*7").toInt(), 42);
        QDomDocument doc;
        // The explicit bool() turns the parse result into the plain bool that QVERIFY expects.
        QVERIFY(bool(doc.setContent(QByteArray("<a><b/></a>"))));
        QSvgRenderer svg(QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>"));
        QVERIFY(svg.isValid());
        // result() blocks until the task in the thread pool has returned its 5.
        QCOMPARE(QtConcurrent::run([] { return 5; }).result(), 5);
        QVERIFY(QSqlDatabase::isDriverAvailable("QSQLITE"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "dep");
            db.setDatabaseName(":memory:");
            QVERIFY(db.open());
            QSqlQuery q(db);
            // json_valid returns 1 for this well-formed object only if the SQLite build has its
            // JSON functions; next() moves onto the single result row before value(0) reads it.
            QVERIFY(q.exec("select json_valid('{\"a\":1}')") && q.next());
            QCOMPARE(q.value(0).toInt(), 1);
        }
        QSqlDatabase::removeDatabase("dep");
        QTcpServer tcp;
        // No port is given, so the server takes any free one and cannot collide with a running
        // program.
        QVERIFY(tcp.listen(QHostAddress::LocalHost));
        QWebSocketServer ws("dep", QWebSocketServer::NonSecureMode);
        QVERIFY(ws.listen(QHostAddress::LocalHost));
        QHttpServer http;
        // listen returns the port it bound, and 0 on failure, hence the > 0 check.
        QVERIFY(http.listen(QHostAddress::LocalHost) > 0);
        // Any number of ports, including none, is accepted.
        Q_UNUSED(QSerialPortInfo::availablePorts());
        QSurfaceDataProxy proxy;
        QCOMPARE(proxy.rowCount(), 0);
        QOpenGLWidget gl;
        Q_UNUSED(gl);
        QKeychain::ReadPasswordJob job("Korvu");
        job.setKey("dependency-check");
        QCOMPARE(job.key(), QStringLiteral("dependency-check"));
    }

    void widgetsLibraries()
    {
        QMainWindow window;
        auto *dock = new ads::CDockManager(&window);
        auto *dw = new ads::CDockWidget("plot");
        auto *plot = new QwtPlot;
        auto *curve = new QwtPlotCurve("c");
        // Three points go in, so dataSize() must report 3.
        curve->setSamples(QVector<QPointF>{{0, 0}, {1, 1}, {2, 4}});
        curve->attach(plot);
        plot->replot();
        dw->setWidget(plot);
        dock->addDockWidget(ads::CenterDockWidgetArea, dw);
        QCOMPARE(curve->dataSize(), size_t(3));
    }

    void nativeLibraries()
    {
        mu::Parser parser;
        double x = 3;
        // DefineVar binds the address of x, so Eval reads x as it is then: 2*3+1 = 7.
        parser.DefineVar("x", &x);
        parser.SetExpr("2*x+1");
        QCOMPARE(parser.Eval(), 7.0);

        FT_Library ft = nullptr;
        // A return of 0 means no error; the library handle is released at once.
        QCOMPARE(FT_Init_FreeType(&ft), 0);
        FT_Done_FreeType(ft);

        QVERIFY(png_access_version_number() > 0);

        const QByteArray raw(1000, 'a');
        // compressBound gives the worst-case output size for 1000 bytes, so compress has room;
        // size goes in as the capacity and comes back as the packed length.
        uLongf size = compressBound(uLong(raw.size()));
        QByteArray packed(int(size), 0);
        QCOMPARE(compress(reinterpret_cast<Bytef *>(packed.data()), &size,
                          reinterpret_cast<const Bytef *>(raw.constData()), uLong(raw.size())),
                 Z_OK);

        const auto qr =
            qrcodegen::QrCode::encodeText("http://127.0.0.1:7593/", qrcodegen::QrCode::Ecc::MEDIUM);
        // Even the smallest code is 21 modules per side, so any successful encoding passes.
        QVERIFY(qr.getSize() > 20);

        QVERIFY(!log4cplus::Logger::getRoot().getName().empty());
    }
};

QTEST_MAIN(TestDependencies)
#include "tst_dependencies.moc"
