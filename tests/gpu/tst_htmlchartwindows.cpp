// The HTML chart windows: which local pages they open (recorded through the desktop services'
// file handler instead of a browser) and what their label says.
#include "gpu/bargraphwindow.h"
#include "gpu/localpages.h"
#include "gpu/webviewwindow.h"
#include "testutil.h"

#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// Registered as the handler for file URLs, so each URL that QDesktopServices::openUrl would open
// is recorded instead of starting a browser.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Found by its name "open" when the handler is registered.
    void open(const QUrl &url) { urls << url; }
};

class TestHtmlChartWindows : public QObject
{
    Q_OBJECT
private slots:
    // Every test gets a fresh application directory and a fresh working directory; replacing the
    // unique_ptrs removes the previous ones.
    void init()
    {
        m_app.reset(new QTemporaryDir());
        m_cwd.reset(new QTemporaryDir());
        QVERIFY(m_app->isValid() && m_cwd->isValid());
        LocalPages::setAppDir(m_app->path());
        // The working directory is moved so that pages planted there can be shown to be ignored.
        QVERIFY(QDir::setCurrent(m_cwd->path()));
        m_recorder.urls.clear();
        // Cleared recorder plus handler, so each test counts only its own opens.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_recorder, "open");
    }
    void cleanup()
    {
        // Removes the handler and the app directory so they do not outlive the test.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        LocalPages::setAppDir(QString());
    }

    void barPages_data()
    {
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<QStringList>("listed");
        // With both bar pages present only bargraph-new.html opens, not bargraph.html; the chart
        // page is listed as "D3 Bar Chart".
        QTest::newRow("both") << QStringList{"bargraph-new.html", "bargraph.html", "barchart/index.html"}
                              << QStringList{"bargraph-new.html", "barchart/index.html"}
                              << QStringList{"<li><b>bargraph-new.html</b></li><li><b>D3 Bar Chart</b></li>"};
        QTest::newRow("old page only") << QStringList{"bargraph.html"} << QStringList{"bargraph.html"}
                                       << QStringList{"<li><b>bargraph.html</b></li>"};
        QTest::newRow("chart only") << QStringList{"barchart/index.html"}
                                    << QStringList{"barchart/index.html"}
                                    << QStringList{"<li><b>D3 Bar Chart</b></li>"};
        // With no page the label lists the paths where the pages were looked for.
        QTest::newRow("none") << QStringList() << QStringList()
                              << QStringList{"www/bargraph-new.html", "www/barchart/index.html"};
    }
    void barPages()
    {
        QFETCH(QStringList, pages);
        QFETCH(QStringList, opened);
        QFETCH(QStringList, listed);
        for (const QString &page : pages)
            QVERIFY(TestUtil::writeFile(m_app->filePath("www/" + page), "<html></html>"));
        BarGraphWindow w;
        auto *label = w.findChild<QLabel *>("reportLabel");
        // The chart page opens after a delay, so its count is polled; otherwise every open has
        // already happened inside the constructor.
        if (pages.contains("barchart/index.html"))
            QTRY_COMPARE(m_recorder.urls.size(), opened.size());
        else
            QCOMPARE(m_recorder.urls.size(), opened.size()); // no delay without the chart page
        // Waiting 250 ms more shows that no late open follows.
        QTest::qWait(250);
        QCOMPARE(m_recorder.urls.size(), opened.size());
        for (int i = 0; i < opened.size(); ++i)
            QCOMPARE(m_recorder.urls[i].toLocalFile(),
                     QFileInfo(m_app->filePath("www/" + opened[i])).absoluteFilePath());
        for (const QString &text : listed)
            QVERIFY2(label->text().contains(text), qPrintable(label->text()));
        // The label starts with the Error heading exactly when nothing was opened.
        QCOMPARE(label->text().startsWith("<h2>Error</h2>"), opened.isEmpty());
    }

    void webView_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("expected");
        QTest::newRow("found") << true << true << QString("<h2>Browser Opened</h2>");
        QTest::newRow("missing") << false << true << QString("Next to executable: www/webview.html");
        QTest::newRow("browser fails") << true << false << QString("Could not launch system browser.");
    }
    void webView()
    {
        QFETCH(bool, present);
        QFETCH(bool, opens);
        QFETCH(QString, expected);
        if (present)
            QVERIFY(TestUtil::writeFile(m_app->filePath("www/webview.html"), "<html></html>"));
        if (!opens) // a scheme nobody handles: the desktop services report failure
            QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "noSuchSlot");
        WebViewWindow w;
        const QString text = w.findChild<QLabel *>("reportLabel")->text();
        QVERIFY2(text.contains(expected), qPrintable(text));
        // Only a present page with the recorder still in place reaches the recorder.
        QCOMPARE(m_recorder.urls.size(), present && opens ? 1 : 0);
        QCOMPARE(w.minimumSize(), QSize(400, 200));
    }

    // A page planted in the working directory is never opened.
    void workingDirectoryIsNotSearched()
    {
        QVERIFY(TestUtil::writeFile(m_cwd->filePath("www/webview.html"), "<html></html>"));
        QVERIFY(TestUtil::writeFile(m_cwd->filePath("src/www/bargraph.html"), "<html></html>"));
        // find ignores the working directory, even with a page present there.
        QVERIFY(LocalPages::find("webview.html").isEmpty());
        WebViewWindow web;
        BarGraphWindow bars;
        QTest::qWait(250);
        QVERIFY(m_recorder.urls.isEmpty());
    }

    // Characters a command interpreter would act on stay part of the path.
    void unusualFolderName()
    {
        QTemporaryDir base;
        // A folder name with an ampersand, percent signs, a caret and a pipe.
        const QString app = base.filePath("a&b %PATH% ^|x");
        QVERIFY(TestUtil::writeFile(app + "/www/webview.html", "<html></html>"));
        LocalPages::setAppDir(app);
        WebViewWindow w;
        QCOMPARE(m_recorder.urls.size(), 1);
        QCOMPARE(m_recorder.urls[0].toLocalFile(), QFileInfo(app + "/www/webview.html").absoluteFilePath());
        // The label shows the folder with & escaped as &amp;.
        QVERIFY(w.findChild<QLabel *>("reportLabel")->text().contains("a&amp;b %PATH%"));
    }

private:
    std::unique_ptr<QTemporaryDir> m_app;
    std::unique_ptr<QTemporaryDir> m_cwd;
    UrlRecorder m_recorder;
};

QTEST_MAIN(TestHtmlChartWindows)
#include "tst_htmlchartwindows.moc"
