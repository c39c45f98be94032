// Opening a folder for the user: where no file manager opens it, the window names the folder.
#include "app/folderopener.h"
#include "testutil.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

class TestFolderOpener : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // PATH as the test started, put back after each row because every row replaces PATH with its
    // own folder.
    QByteArray m_path;

    // Returns the first visible top-level QMessageBox, or null. A box is how the folder gets named
    // to the user.
    static QMessageBox *shownBox()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                return box;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_path = qgetenv("PATH");
    }
    void cleanup()
    {
        qputenv("PATH", m_path);
        // Closes every box still shown, so a box left by one row cannot satisfy or fail the next.
        // processEvents lets the closes take effect.
        while (QMessageBox *box = shownBox())
            box->close();
        QApplication::processEvents();
    }

    // A file manager that opens (xdg-open ends with 0), one that fails, and none at all.
    void folderNamedWhenNothingOpensIt_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<bool>("named");
        QTest::newRow("opens") << "#!/bin/sh\nexit 0\n" << false;
        QTest::newRow("no file manager") << "#!/bin/sh\nexit 3\n" << true;
        QTest::newRow("no xdg-open") << QString() << true;
    }
    void folderNamedWhenNothingOpensIt()
    {
        QFETCH(QString, opener);
        QFETCH(bool, named);
        // One folder per row, named after its data tag with spaces replaced: "no file manager"
        // gives "no_file_manager". The "no xdg-open" row leaves its folder empty.
        const QString bin = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(QDir().mkpath(bin));
        if (!opener.isEmpty()) {
            QVERIFY(TestUtil::writeFile(bin + "/xdg-open", opener.toUtf8()));
            // The owner execute bit lets the script run when it is found through PATH.
            QFile::setPermissions(bin + "/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", bin.toUtf8());
        const QString folder = m_dir.filePath("crashes");
        FolderOpener::open(nullptr, folder, "Crash dumps");
        if (named) {
            QTRY_VERIFY(shownBox());
            QVERIFY2(shownBox()->text().contains(QDir::toNativeSeparators(folder)),
                     qPrintable(shownBox()->text()));
            QCOMPARE(shownBox()->windowTitle(), QStringLiteral("Crash dumps"));
        } else {
            // Only the "opens" row gets here. Half a second gives a late box time to appear before
            // its absence is checked.
            QTest::qWait(500);
            QVERIFY(!shownBox());
        }
        // The test never creates "crashes", so open itself must make the folder, whatever the
        // opener does.
        QVERIFY(QDir(folder).exists());
    }
};

QTEST_MAIN(TestFolderOpener)
#include "tst_folderopener.moc"
