/*
 * Checks on a real X display that the Themes dialog is painted in the base colour of an applied
 * colour theme. The test case points the settings file into a temporary folder, writes one theme
 * there and names its folder in QT_THEMES. The test then applies that theme over the fusion style,
 * shows the dialog at a fixed place, and reads one screen pixel in the dialog's outer margin until
 * it matches the theme's base.
 */
#include "app/qtthemes.h"
#include "app/themeselectiondialog.h"
#include "base/appsettings.h"
#include "testutil.h"

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

// On a real X display: the theme dialog is painted in the colours of the applied theme.
class TestThemeGrab : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    static QColor screenPixel(const QPoint &global)
    {
        // grabWindow(0) captures the whole primary screen, so the pixel is addressed in global
        // coordinates.
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return shot.pixelColor(global);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath("korvu.ini"));
        QVERIFY(
            TestUtil::writeFile(m_dir.filePath("themes/grab-dark.json"),
                                "{\"primary\": \"#4080c0\", \"text\": \"#e8e8e8\", \"overlay1\": "
                                "\"#a0a0a0\", \"surface0\": \"#3a3a3a\", \"surface1\": \"#444444\", "
                                "\"base\": \"#2a1c30\", \"mantle\": \"#1a1020\", \"crust\": \"#100810\"}"));
        qputenv("QT_THEMES", m_dir.filePath("themes").toLocal8Bit());
    }

    void dialogTakesThemeBase()
    {
        // The check requires the xcb platform, so under any other platform it fails here before
        // grabbing the screen.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        qt_themes::applyTheme(QStringLiteral("grab-dark"), QStringLiteral("fusion"));
        ThemeSelectionDialog dialog(nullptr);
        dialog.move(40, 40);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        // A point in the outer margin, clear of every child widget.
        const QPoint margin = dialog.mapToGlobal(QPoint(dialog.width() - 6, dialog.height() / 2));
        // The pixel is polled for up to five seconds, until the painted dialog has reached the
        // screen.
        QTRY_COMPARE_WITH_TIMEOUT(screenPixel(margin).name(), QStringLiteral("#2a1c30"), 5000);
    }
};

QTEST_MAIN(TestThemeGrab)
#include "tst_themegrab.moc"
