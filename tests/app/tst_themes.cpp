/*
 * Tests colour themes, style sheets and fonts from file to screen. It covers loading and
 * validating theme JSON, turning a theme into a palette, the order of the theme folders, and the
 * background scanner. It also covers the Themes dialog's preview, OK, Cancel and failed save, the
 * Themes menu of sheet files, and how each look reaches spin boxes, disabled fields, table headers
 * and dock windows. initTestCase writes a dark and a light theme into a temporary folder named by
 * QT_THEMES and installs a handler that collects warnings. init gives each test its own settings
 * file and clears the sheet, palette and theme property.
 */
#include "app/dockhostwindow.h"
#include "app/dualtablewidget.h"
#include "app/fontselectiondialog.h"
#include "app/korvustyle.h"
#include "app/mainwindow.h"
#include "app/mdiarea.h"
#include "app/qtthemes.h"
#include "app/startup.h"
#include "app/themecontroller.h"
#include "app/themescanner.h"
#include "app/themeselectiondialog.h"
#include "base/appsettings.h"
#include "base/colorcontrast.h"
#include "testutil.h"

#include <DockManager.h>
#include <DockWidget.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFontComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionSpinBox>
#include <QTemporaryDir>
#include <QTest>

using qt_themes::Theme;

namespace {

// Warnings collected since the last init; tests compare their count and their first text.
QStringList g_warnings;
// The handler installed before collect, so messages keep reaching it.
QtMessageHandler g_previous = nullptr;

// Keeps the text of each warning and forwards every message, of any type, to the previous handler
// if there is one.
void collect(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg)
        g_warnings << text;
    if (g_previous)
        g_previous(type, context, text);
}

// A dark theme (text brighter than base) and a light one; every role has its own colour.
QByteArray darkTheme(const QString &primary = QStringLiteral("#ffffff"))
{
    // Only primary is substituted, through QString::arg, so paletteRoles can vary it while every
    // other role stays fixed.
    const QString json = "{\"primary\": \"%1\", \"secondary\": \"#0000a0\", \"magenta\": \"#a000a0\", "
                         "\"text\": \"#e0e0e0\", \"overlay2\": \"#c0c0c0\", \"overlay1\": \"#a0a0a0\", "
                         "\"overlay0\": \"#808080\", \"surface2\": \"#606060\", \"surface1\": \"#505050\", "
                         "\"surface0\": \"#404040\", \"base\": \"#303030\", \"mantle\": \"#202020\", "
                         "\"crust\": \"#101010\"}";
    return json.arg(primary).toUtf8();
}

QByteArray lightTheme()
{
    // Here text is darker than base and magenta is absent, unlike the dark theme.
    return "{\"primary\": \"#404040\", \"secondary\": \"#0000c0\", \"text\": \"#101820\", "
           "\"overlay2\": \"#303030\", \"overlay1\": \"#505050\", \"overlay0\": \"#707070\", "
           "\"surface2\": \"#909090\", \"surface1\": \"#a0a0a0\", \"surface0\": \"#b0b0b0\", "
           "\"base\": \"#e0e0e0\", \"mantle\": \"#f0f0f0\", \"crust\": \"#fafafa\"}";
}

QColor brush(const QPalette &p, QPalette::ColorGroup g, QPalette::ColorRole r)
{
    return p.brush(g, r).color();
}

} // namespace

class TestThemes : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_themes; // first QT_THEMES folder

    // Themes are looked up by name as name plus ".json" in that first folder.
    QString themeFile(const QString &name) const { return m_themes + "/" + name + ".json"; }

    // The dialog's list stays disabled until the themes scanned in the background arrive; the wait
    // gives up after five seconds.
    static void waitForThemes(QListWidget *list) { QTRY_VERIFY_WITH_TIMEOUT(list->isEnabled(), 5000); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The temporary folder becomes the working folder, so relative paths and a current-folder
        // search point into it.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        m_themes = m_dir.filePath("themes-a");
        QVERIFY(TestUtil::writeFile(themeFile("test-dark"), darkTheme()));
        QVERIFY(TestUtil::writeFile(themeFile("test-light"), lightTheme()));
        qputenv("QT_THEMES", m_themes.toLocal8Bit());
        // Installed once for the whole run; init empties the list before each test.
        g_previous = qInstallMessageHandler(collect);
    }

    void init()
    {
        g_warnings.clear();
        // Each test function gets its own settings file, removed first, so no saved choice leaks
        // in from an earlier test or an earlier run.
        const QString ini = m_dir.filePath(QStringLiteral("korvu-%1.ini").arg(QTest::currentTestFunction()));
        QFile::remove(ini);
        AppSettings::instance().setFileName(ini);
        qApp->setStyleSheet(QString());
        QApplication::setPalette(QPalette());
        // The "theme" property is cleared along with the sheet and palette, so currentTheme starts
        // with no applied theme.
        qApp->setProperty("theme", QVariant());
    }

    void loadTheme_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("warning");
        // Only primary is required and unknown keys are ignored. SVG colour names and #AARRGGBB
        // values are read. A number, an unreadable colour, a missing primary, a top-level array
        // and broken JSON each give one warning that starts with the listed text.
        QTest::newRow("only primary") << QByteArray("{\"primary\": \"#ff8000\", \"extra\": 1}") << QString();
        QTest::newRow("svg name, 8 digits")
            << QByteArray("{\"primary\": \"teal\", \"base\": \"#80112233\"}") << QString();
        QTest::newRow("primary a number")
            << QByteArray("{\"primary\": 255}") << "Theme missing primary color:";
        QTest::newRow("primary no colour")
            << QByteArray("{\"primary\": \"notacolour\"}") << "Theme missing primary color:";
        QTest::newRow("no primary") << QByteArray("{\"text\": \"#ffffff\"}")
                                    << "Theme missing primary color:";
        QTest::newRow("array") << QByteArray("[{\"primary\": \"#ff8000\"}]") << "Invalid JSON in theme file:";
        QTest::newRow("broken") << QByteArray("{\"primary\": \"#ff8000\",") << "Invalid JSON in theme file:";
    }

    void loadTheme()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, warning);
        // Each row writes its own file, named by the data tag, so the warning can be checked for
        // that path.
        const QString path = m_dir.filePath(QStringLiteral("load/%1.json").arg(QTest::currentDataTag()));
        QVERIFY(TestUtil::writeFile(path, json));
        const std::optional<Theme> theme = qt_themes::loadTheme(path);
        if (!warning.isEmpty()) {
            QVERIFY(!theme);
            // Exactly one warning is expected, and it must contain the file's path.
            QCOMPARE(g_warnings.size(), 1);
            QVERIFY2(g_warnings.first().startsWith(warning), qPrintable(g_warnings.first()));
            QVERIFY(g_warnings.first().contains(path));
            return;
        }
        QVERIFY(theme && theme->isValid());
        QVERIFY(g_warnings.isEmpty());
        if (QTest::currentDataTag() == QByteArray("only primary")) {
            QCOMPARE(theme->primary, QColor(255, 128, 0));
            // Roles missing from the file stay invalid colours; no default is filled in.
            for (const QColor &c : {theme->secondary, theme->text, theme->base, theme->mantle, theme->crust,
                                    theme->surface0, theme->overlay1, theme->blue})
                QVERIFY(!c.isValid());
        } else {
            QCOMPARE(theme->primary, QColor(0, 128, 128));
            // "#80112233" is read as alpha 0x80 followed by red 0x11, green 0x22 and blue 0x33.
            QCOMPARE(theme->base, QColor(0x11, 0x22, 0x33, 0x80));
        }
    }

    void missingFileAndUnknownName()
    {
        QVERIFY(!qt_themes::loadTheme(m_dir.filePath("nope.json")));
        QVERIFY(g_warnings.value(0).startsWith("Cannot open theme file:"));
        g_warnings.clear();

        // A known style and palette are set first, so that the failed apply can be shown to change
        // neither.
        QApplication::setStyle(qt_themes::createStyle("fusion"));
        QPalette before;
        before.setColor(QPalette::Window, QColor(1, 2, 3));
        QApplication::setPalette(before);
        const QString styleBefore = QApplication::style()->name();
        // The unknown theme must leave style and palette alone, even though another base style is
        // named.
        qt_themes::applyTheme(QStringLiteral("no-such-theme"), QStringLiteral("windows"));
        QCOMPARE(g_warnings.size(), 1);
        QVERIFY(g_warnings.first().startsWith("Cannot find theme:"));
        // The warning names the file that was looked for, the theme name plus ".json".
        QVERIFY(g_warnings.first().contains("no-such-theme.json"));
        QCOMPARE(QApplication::style()->name(), styleBefore);
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(1, 2, 3));
    }

    void paletteRoles_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("primary");
        // A white primary on the dark theme gets mantle as highlighted text and a dim one gets
        // text; the light theme is checked with the dim primary only.
        QTest::newRow("dark, bright primary") << true << "#ffffff";
        QTest::newRow("dark, dim primary") << true << "#404040";
        QTest::newRow("light") << false << "#404040";
    }

    void paletteRoles()
    {
        QFETCH(bool, dark);
        QFETCH(QString, primary);
        const QString path = m_dir.filePath("roles.json");
        QVERIFY(TestUtil::writeFile(path, dark ? darkTheme(primary) : lightTheme()));
        const std::optional<Theme> t = qt_themes::loadTheme(path);
        QVERIFY(t);
        QCOMPARE(t->isDark(), dark);
        QPalette p;
        qt_themes::themeToPalette(p, *t);

        const auto A = QPalette::Active, I = QPalette::Inactive, D = QPalette::Disabled;
        // Base is one step darker than the theme's base in a dark theme (mantle, #202020 under
        // #303030) and one step lighter in a light one (crust). AlternateBase is one step behind
        // that.
        QCOMPARE(brush(p, A, QPalette::Base), dark ? t->mantle : t->crust);
        QCOMPARE(brush(p, A, QPalette::AlternateBase), dark ? t->base : t->mantle);
        QCOMPARE(brush(p, A, QPalette::HighlightedText), primary == "#ffffff" ? t->mantle : t->text);
        // Highlight is primary: nothing of the accent overwrites it.
        QCOMPARE(brush(p, A, QPalette::Highlight), t->primary);
        const QColor bright = brush(p, A, QPalette::BrightText);
        // BrightText inverts the text's HSV value and keeps its hue: text #e0e0e0 has value 224,
        // so BrightText should be near 31. One unit of difference is allowed for rounding.
        QVERIFY(qAbs(bright.value() - (255 - t->text.value())) <= 1);
        QCOMPARE(bright.hsvHue(), t->text.hsvHue());
        const struct
        {
            QPalette::ColorRole role;
            QColor color;
        } all[] = {{QPalette::Window, t->base},
                   {QPalette::WindowText, t->text},
                   {QPalette::PlaceholderText, t->overlay1},
                   {QPalette::Text, t->text},
                   {QPalette::Button, t->base},
                   {QPalette::ButtonText, t->text},
                   {QPalette::ToolTipBase, t->mantle},
                   {QPalette::ToolTipText, t->overlay2},
                   {QPalette::Link, t->secondary},
                   {QPalette::LinkVisited, t->secondary},
                   {QPalette::Light, t->crust},
                   {QPalette::Midlight, t->mantle},
                   {QPalette::Mid, t->surface0},
                   {QPalette::Dark, t->surface1},
                   {QPalette::Shadow, t->overlay0}};
        for (const auto &row : all) {
            QCOMPARE(brush(p, A, row.role), row.color);
        }
        // In the inactive group, selections and links drop to surface1.
        for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::Link, QPalette::LinkVisited})
            QCOMPARE(brush(p, I, role), t->surface1);
        // Base is not changed for inactive views.
        QCOMPARE(brush(p, I, QPalette::Base), brush(p, A, QPalette::Base));
        const struct
        {
            QPalette::ColorRole role;
            QColor color;
        } disabled[] = {{QPalette::WindowText, t->overlay1},
                        {QPalette::Base, t->base},
                        {QPalette::AlternateBase, t->base},
                        {QPalette::Text, t->overlay1},
                        {QPalette::PlaceholderText, t->overlay1},
                        {QPalette::Button, t->base},
                        {QPalette::ButtonText, t->overlay1},
                        {QPalette::BrightText, t->mantle},
                        {QPalette::Highlight, t->surface2},
                        {QPalette::HighlightedText, t->surface0},
                        {QPalette::Link, t->surface0},
                        {QPalette::LinkVisited, t->surface0}};
        // In the disabled group every text-like role takes overlay1 and every fill takes base,
        // with the selection and link roles on surface2 and surface0.
        for (const auto &row : disabled)
            QCOMPARE(brush(p, D, row.role), row.color);
    }

    void shippedThemesReadable()
    {
        // The first search path is the shipped theme folder, and the test requires at least one
        // theme file there.
        const QDir shipped(qt_themes::themeSearchPaths().first());
        const QStringList files = shipped.entryList({"*.json"}, QDir::Files);
        QVERIFY(!files.isEmpty());
        for (const QString &file : files) {
            const std::optional<Theme> t = qt_themes::loadTheme(shipped.filePath(file));
            QVERIFY2(t, qPrintable(file));
            QPalette p;
            qt_themes::themeToPalette(p, *t);
            // Selections stay readable when their view loses focus.
            for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
                // Highlighted text on highlight must reach at least the text contrast ratio in
                // both the active and the inactive group.
                const double r = ColorContrast::ratio(p.color(g, QPalette::HighlightedText),
                                                      p.color(g, QPalette::Highlight));
                QVERIFY2(r >= ColorContrast::kText, qPrintable(QStringLiteral("%1: %2").arg(file).arg(r)));
            }
        }
    }

    void searchOrder()
    {
        // The shipped folder comes first: a QT_THEMES file of a shipped name is only in the scan.
        const QStringList shipped = QDir(qt_themes::themeSearchPaths().first()).entryList({"*.json"});
        QVERIFY2(!shipped.isEmpty(), qPrintable(qt_themes::themeSearchPaths().first()));
        // chopped(5) drops ".json" to leave the theme's name.
        const QString name = shipped.first().chopped(5);
        const std::optional<Theme> builtIn =
            qt_themes::loadTheme(qt_themes::themeSearchPaths().first() + "/" + shipped.first());
        QVERIFY(builtIn);

        const QString a = m_dir.filePath("order-a"), b = m_dir.filePath("order-b"),
                      cwd = m_dir.filePath("cwd");
        // Folder a holds a file with a shipped name and its own primary, which findTheme must
        // still not prefer over the shipped one.
        QVERIFY(TestUtil::writeFile(a + "/" + name + ".json", "{\"primary\": \"#010203\"}"));
        // The file named hidden in a has no primary. findTheme stops there with a warning instead
        // of going on to the valid file in b, while the scan keeps b's.
        QVERIFY(TestUtil::writeFile(a + "/hidden.json", "{\"text\": \"#ffffff\"}"));
        QVERIFY(TestUtil::writeFile(b + "/hidden.json", "{\"primary\": \"#020304\"}"));
        QVERIFY(TestUtil::writeFile(b + "/only-b.json", "{\"primary\": \"#030405\"}"));
        QVERIFY(TestUtil::writeFile(cwd + "/from-cwd.json", "{\"primary\": \"#040506\"}"));
        const QByteArray saved = qgetenv("QT_THEMES");
        // Two separators in a row leave an empty entry between a and b.
        qputenv("QT_THEMES", (a + QDir::listSeparator() + QDir::listSeparator() + b).toLocal8Bit());
        const QString oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd));

        // The shipped folder leads, then the QT_THEMES entries follow in order, with the empty one
        // kept as an empty string.
        QCOMPARE(qt_themes::themeSearchPaths().mid(1), (QStringList{a, QString(), b}));
        QCOMPARE(qt_themes::findTheme(name)->primary, builtIn->primary);
        g_warnings.clear();
        QVERIFY(!qt_themes::findTheme("hidden"));
        QVERIFY(g_warnings.value(0).startsWith("Theme missing primary color:"));
        QCOMPARE(qt_themes::findTheme("only-b")->primary, QColor(3, 4, 5));
        QVERIFY(!qt_themes::findTheme("from-cwd")); // the empty entry is the root folder here

        ThemeScanner scanner;
        QSignalSpy ready(&scanner, &ThemeScanner::themesReady);
        // scan() emits themesReady before it returns, so the spy holds the emission without
        // waiting.
        scanner.scan();
        QCOMPARE(ready.size(), 1);
        const auto map = ready.first().first().value<qt_themes::ThemeMap>();
        // In the scan a QT_THEMES file overrides the shipped file of the same name, a valid file
        // in b replaces the invalid one in a, and the empty entry reads the current folder.
        QCOMPARE(map.value(name).primary, QColor(1, 2, 3));
        QCOMPARE(map.value("hidden").primary, QColor(2, 3, 4));
        QCOMPARE(map.value("from-cwd").primary, QColor(4, 5, 6));
        QVERIFY(map.contains("only-b"));

        QVERIFY(QDir::setCurrent(oldCwd));
        qputenv("QT_THEMES", saved);
    }

    void currentTheme()
    {
        // An empty name asks for the theme in force. With none applied it returns nothing and
        // warns nothing.
        QVERIFY(!qt_themes::findTheme(QString()));
        QVERIFY(g_warnings.isEmpty());
        qt_themes::applyTheme(QStringLiteral("test-light"), QString());
        QCOMPARE(qt_themes::findTheme(QString())->crust, QColor("#fafafa"));
        // No theme keeps the property but resets the palette.
        qt_themes::applyTheme(QString(), QString());
        QCOMPARE(qt_themes::findTheme(QString())->crust, QColor("#fafafa"));
        // #e0e0e0 is the light theme's base, which Window would still show had the palette kept
        // the theme.
        QVERIFY(QApplication::palette().color(QPalette::Window) != QColor("#e0e0e0"));
    }

    void scannerOnThread()
    {
        // The scanner is heap-allocated and watched by a QPointer, because startOnThread is
        // expected to delete it after it reports; QTRY_VERIFY waits for that.
        auto *scanner = new ThemeScanner;
        QSignalSpy ready(scanner, &ThemeScanner::themesReady);
        QPointer<ThemeScanner> alive(scanner);
        ThemeScanner::startOnThread(scanner);
        QVERIFY(ready.wait(5000));
        const auto map = ready.first().first().value<qt_themes::ThemeMap>();
        QVERIFY(map.contains("test-dark") && map.contains("test-light"));
        QTRY_VERIFY(alive.isNull());
    }

    void savedThemeAppliedAtStart()
    {
        // With a saved theme, the startup palette takes the theme's base #303030 for Window. With
        // the key empty it falls back to the dark palette.
        AppSettings::instance().setValue("ui", "colorTheme", "test-dark");
        Startup::applyFontAndPalette(*qApp);
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor("#303030"));
        AppSettings::instance().setValue("ui", "colorTheme", QString());
        Startup::applyFontAndPalette(*qApp);
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 Startup::darkPalette().color(QPalette::Window));
    }

    void mdiBackground_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        // The area colour falls back in order: crust, then mantle, then base darkened by factor
        // 140 for a dark theme or 115 for a light one, and black when no colour is given at all.
        QTest::newRow("crust") << darkTheme() << "#101010";
        QTest::newRow("mantle") << QByteArray(
                                       "{\"primary\": \"#fff\", \"mantle\": \"#123456\", \"base\": \"#222\"}")
                                << "#123456";
        QTest::newRow("dark base")
            << QByteArray("{\"primary\": \"#fff\", \"text\": \"#eee\", \"base\": \"#606060\"}")
            << QColor("#606060").darker(140).name();
        QTest::newRow("light base")
            << QByteArray("{\"primary\": \"#fff\", \"text\": \"#111\", \"base\": \"#e0e0e0\"}")
            << QColor("#e0e0e0").darker(115).name();
        QTest::newRow("no colour") << QByteArray("{\"primary\": \"#fff\"}") << "#000000";
    }

    void mdiBackground()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QVERIFY(TestUtil::writeFile(themeFile("mdi"), json));
        MainWindow w({"korvu"});
        qt_themes::applyTheme(QStringLiteral("mdi"), QString());
        {
            // The dialog's box drives the area; Cancel puts black back.
            ThemeSelectionDialog dialog(&w.themes(), &w);
            // Ticking the box previews the colour at once, before OK.
            dialog.findChild<QCheckBox *>("mdiBackgroundCheck")->setChecked(true);
            QCOMPARE(w.mdiArea()->background().color().name(), expected);
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
            QCOMPARE(w.mdiArea()->background().color().name(), QStringLiteral("#000000"));
        }
        // The file is removed, so later scans of the folder do not list an mdi theme.
        QFile::remove(themeFile("mdi"));
    }

    // Spin boxes under each sheet of the Themes menu show both arrows, whatever the base style
    // beneath: each arrow stands out from its button.
    void spinBoxArrowsDrawn_data()
    {
        QTest::addColumn<QString>("style"); // "korvu": the built-in dark look
        QTest::addColumn<QString>("sheet");
        // Every pairing of the three menu sheets with the two base styles, plus the built-in dark
        // look with no sheet file.
        for (const char *sheet : {"Dark", "Light", "Midnight"}) {
            for (const char *style : {"fusion", "windows"})
                QTest::addRow("%s over %s", sheet, style)
                    << QString::fromLatin1(style) << QString::fromLatin1(sheet);
        }
        QTest::newRow("built-in dark") << QStringLiteral("korvu") << QString();
    }
    void spinBoxArrowsDrawn()
    {
        QFETCH(QString, style);
        QFETCH(QString, sheet);
        const QString before = QApplication::style()->name();
        // The style is restored by name afterwards, because QApplication takes over the style
        // object it is given.
        auto reset = qScopeGuard([before] {
            qApp->setStyleSheet(QString());
            QApplication::setStyle(QStyleFactory::create(before));
        });
        QMenu menu;
        QWidget window;
        // The controller is needed here for applyStyleSheetFile, which loads the sheet file from
        // the source tree.
        ThemeController themes(&menu, &window);
        if (style == QLatin1String("korvu")) {
            QApplication::setStyle(new KorvuStyle);
            qApp->setStyleSheet(ThemeController::darkStyleSheet(QApplication::font()));
        } else {
            QStyle *base = QStyleFactory::create(style);
            // A Qt build may lack a style in its factory, and the row is then skipped.
            if (!base)
                QSKIP("base style not built in");
            QApplication::setStyle(base);
            QVERIFY(themes.applyStyleSheetFile(TestUtil::sourceFile("themes/" + sheet + ".qss")));
        }
        QSpinBox spin(&window);
        spin.setRange(6, 72);
        spin.setValue(9);
        // The value 9 lies inside 6 to 72, so the spin box can step both ways.
        spin.resize(120, spin.sizeHint().height());
        window.resize(160, 60);
        window.show();
        QApplication::processEvents();
        const QImage image = spin.grab().toImage();
        QStyleOptionSpinBox option;
        option.initFrom(&spin);
        option.subControls = QStyle::SC_All;
        option.buttonSymbols = spin.buttonSymbols();
        // Both steps are enabled in the option, so the rectangles asked for are those of active
        // buttons.
        option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
        option.frame = spin.hasFrame();
        // The grab is taken at the screen's device pixel ratio. At 2, a 16-pixel button covers 32
        // image pixels before the inset.
        const qreal dpr = image.devicePixelRatio();
        for (const QStyle::SubControl control : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
            const QRect button = spin.style()->subControlRect(QStyle::CC_SpinBox, &option, control, &spin);
            // Inside the button's edges, where frames and separators run.
            const QRect pixels = QRectF(QPointF(button.topLeft()) * dpr, QSizeF(button.size()) * dpr)
                                     .toRect()
                                     .adjusted(3 * dpr, 3 * dpr, -3 * dpr, -3 * dpr)
                                     .intersected(image.rect());
            // A button emptied by the 3-pixel inset on each side, or lying outside the image,
            // fails with the control's number.
            QVERIFY2(!pixels.isEmpty(), qPrintable(QStringLiteral("no button %1").arg(int(control))));
            // The button's fill is its most frequent colour; the arrow is what stands out from it.
            QHash<QRgb, int> counts;
            for (int y = pixels.top(); y <= pixels.bottom(); ++y)
                for (int x = pixels.left(); x <= pixels.right(); ++x)
                    ++counts[image.pixel(x, y)];
            // fill starts at 0, which counts.value treats as zero occurrences unless that colour
            // was seen, so the first counted colour takes over and the most frequent one remains.
            QRgb fill = 0;
            for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                fill = it.value() > counts.value(fill) ? it.key() : fill;
            int arrow = 0;
            for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
                // Every colour reaching the control contrast against the fill counts as arrow;
                // antialiased edge pixels count only when they reach it too.
                if (ColorContrast::ratio(QColor(it.key()), QColor(fill)) >= ColorContrast::kControl)
                    arrow += it.value();
            }
            // At least six logical pixels of arrow are required, scaled by dpr squared because
            // this is an area: at dpr 2 that is 24 image pixels.
            QVERIFY2(arrow >= 6 * dpr * dpr,
                     qPrintable(QStringLiteral("%1 button: %2 arrow pixels on %3")
                                    .arg(control == QStyle::SC_SpinBoxUp ? "up" : "down")
                                    .arg(arrow)
                                    .arg(QColor(fill).name())));
        }
    }

    // A disabled field (the 2D chart's limit fields under AutoScale) does not read as editable in
    // any look: beside an enabled one its text is clearly dimmer.
    void disabledFieldsLookDisabled_data()
    {
        QTest::addColumn<QString>("style"); // "korvu": the built-in dark look
        QTest::addColumn<QString>("look");  // a sheet of the Themes menu, "theme:" a colour theme, or none
        for (const char *sheet : {"Dark", "Light", "Midnight"}) {
            for (const char *style : {"fusion", "windows"})
                QTest::addRow("%s over %s", sheet, style)
                    << QString::fromLatin1(style) << QString::fromLatin1(sheet);
        }
        QTest::newRow("built-in dark") << QStringLiteral("korvu") << QString();
        QTest::newRow("plain fusion") << QStringLiteral("fusion") << QString();
        // Each shipped colour theme is also checked under fusion through its palette alone, and
        // the row is named by its file.
        const QDir shipped(qt_themes::themeSearchPaths().first());
        for (const QString &file : shipped.entryList({"*.json"}, QDir::Files))
            QTest::newRow(qPrintable(file)) << QStringLiteral("fusion") << "theme:" + shipped.filePath(file);
    }
    void disabledFieldsLookDisabled()
    {
        QFETCH(QString, style);
        QFETCH(QString, look);
        const QString before = QApplication::style()->name();
        auto reset = qScopeGuard([before] {
            qApp->setStyleSheet(QString());
            QApplication::setPalette(QPalette());
            QApplication::setStyle(QStyleFactory::create(before));
        });
        QMenu menu;
        QWidget window;
        ThemeController themes(&menu, &window);
        if (style == QLatin1String("korvu")) {
            QApplication::setStyle(new KorvuStyle);
            QApplication::setPalette(Startup::darkPalette());
            qApp->setStyleSheet(ThemeController::darkStyleSheet(QApplication::font()));
        } else {
            QStyle *base = QStyleFactory::create(style);
            if (!base)
                QSKIP("base style not built in");
            QApplication::setStyle(base);
            if (look.startsWith(QLatin1String("theme:"))) {
                // mid(6) removes the "theme:" prefix to leave the file path.
                const std::optional<Theme> theme = qt_themes::loadTheme(look.mid(6));
                QVERIFY(theme);
                QPalette p;
                qt_themes::themeToPalette(p, *theme);
                QApplication::setPalette(p);
            } else if (!look.isEmpty()) {
                QVERIFY(themes.applyStyleSheetFile(TestUtil::sourceFile("themes/" + look + ".qss")));
            }
        }
        // Its fill is the most frequent colour inside the frame; its ink the colour that stands out most.
        struct Drawn
        {
            QColor fill, ink;
            double contrast() const { return ColorContrast::ratio(ink, fill); }
        };
        const auto drawn = [](QWidget *field) {
            const QImage image = field->grab().toImage();
            // The text's part, left of a spin box's buttons.
            const QRect inside(4, 4, image.width() * 3 / 5 - 4, image.height() - 8);
            QHash<QRgb, int> counts;
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x)
                    ++counts[image.pixel(x, y) | 0xff000000u];
            Drawn d;
            int most = 0;
            for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
                if (it.value() > most) {
                    most = it.value();
                    d.fill = QColor(it.key());
                }
            }
            // The ink starts as the fill and moves to each colour of higher contrast against it,
            // ending on the colour that contrasts most.
            d.ink = d.fill;
            for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
                if (ColorContrast::ratio(QColor(it.key()), d.fill) > d.contrast())
                    d.ink = QColor(it.key());
            }
            return d;
        };
        auto *layout = new QGridLayout(&window);
        QList<std::pair<QWidget *, QWidget *>> pairs;
        // Three rows of an enabled and a disabled twin: a line edit, a spin box and a double spin
        // box, each showing 10000.
        for (int row = 0; row < 3; ++row) {
            QWidget *on = nullptr;
            QWidget *off = nullptr;
            for (QWidget **field : {&on, &off}) {
                if (row == 0) {
                    *field = new QLineEdit(QStringLiteral("10000"), &window);
                } else if (row == 1) {
                    auto *spin = new QSpinBox(&window);
                    spin->setRange(0, 100000);
                    spin->setValue(10000);
                    *field = spin;
                } else {
                    auto *spin = new QDoubleSpinBox(&window);
                    spin->setRange(0, 100000);
                    spin->setValue(10000);
                    *field = spin;
                }
            }
            off->setEnabled(false);
            layout->addWidget(on, row, 0);
            layout->addWidget(off, row, 1);
            pairs.append(std::make_pair(on, off));
        }
        window.resize(360, 140);
        window.show();
        QApplication::processEvents();
        for (const auto &[on, off] : std::as_const(pairs)) {
            const Drawn enabled = drawn(on);
            const Drawn disabled = drawn(off);
            const QString what = QStringLiteral("%1: enabled %2 on %3 (%4), disabled %5 on %6 (%7)")
                                     .arg(QString::fromLatin1(on->metaObject()->className()))
                                     .arg(enabled.ink.name(), enabled.fill.name())
                                     .arg(enabled.contrast(), 0, 'f', 2)
                                     .arg(disabled.ink.name(), disabled.fill.name())
                                     .arg(disabled.contrast(), 0, 'f', 2);
            // The disabled contrast may be at most 80 % of the enabled one: against an enabled
            // 10.0, the disabled field may reach at most 8.0.
            QVERIFY2(disabled.contrast() <= enabled.contrast() * 0.8, qPrintable(what));
            // The sheets' own disabled colours still read; Qt's default palette is drawn as Qt has it.
            if (!look.isEmpty() || style == QLatin1String("korvu"))
                QVERIFY2(disabled.contrast() >= ColorContrast::kControl, qPrintable(what));
        }
    }

    void themesMenu()
    {
        const QString folder = m_dir.filePath("qss");
        QVERIFY(TestUtil::writeFile(folder + "/Night.qss", "QWidget { color: #010203; }"));
        MainWindow w({"korvu"});
        QMenu *menu = w.findChild<QMenu *>("menuThemes_2");
        w.themes().buildThemesMenu(folder);
        // One sheet in the folder gives three actions: "Themes...", a separator and the sheet's
        // entry.
        QCOMPARE(menu->actions().size(), 3);
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Themes..."));
        QVERIFY(menu->actions().at(1)->isSeparator());
        // A missing folder leaves just the two fixed actions, and the menu stays visible.
        w.themes().buildThemesMenu(m_dir.filePath("no-such-folder"));
        QCOMPARE(menu->actions().size(), 2);
        QVERIFY(menu->menuAction()->isVisible());
    }

    // A Themes menu entry is the look of the next start too; the Themes dialog's OK keeps it while
    // its row stays chosen (also with another font) and drops it once another row replaced it.
    void menuThemeKeptAtNextStart()
    {
        const QString folder = m_dir.filePath("qss-kept");
        const QString sheet = QStringLiteral("QWidget { color: #010203; background: #fafafa; }");
        QVERIFY(TestUtil::writeFile(folder + "/Paper.qss", sheet.toUtf8()));
        // After each restart the sheet must still be empty, so a sheet seen afterwards comes from
        // building the next MainWindow out of what was saved.
        const auto restart = [] {
            Startup::applyFontAndPalette(*qApp); // what main does before the window
            QVERIFY(qApp->styleSheet().isEmpty());
        };
        {
            MainWindow w({"korvu"});
            QVERIFY(qApp->styleSheet().isEmpty());
            w.themes().buildThemesMenu(folder);
            QAction *paper = nullptr;
            for (QAction *action : w.findChild<QMenu *>("menuThemes_2")->actions())
                paper = action->text() == QLatin1String("Paper") ? action : paper;
            QVERIFY(paper);
            paper->trigger();
            // Triggering the entry applies the file's text as the application sheet, unchanged.
            QCOMPARE(qApp->styleSheet(), sheet);
        }
        restart();
        {
            MainWindow w({"korvu"});
            QCOMPARE(qApp->styleSheet(), sheet);
            // The restored sheet also sets the palette, so its background is seen as the Window
            // colour.
            QCOMPARE(QApplication::palette().color(QPalette::Window), QColor("#fafafa"));
            ThemeSelectionDialog dialog(&w.themes(), &w);
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            QCOMPARE(qApp->styleSheet(), sheet);
        }
        restart();
        {
            MainWindow w({"korvu"});
            QCOMPARE(qApp->styleSheet(), sheet);
            ThemeSelectionDialog dialog(&w.themes(), &w);
            auto *size = dialog.findChild<QSpinBox *>("sizeSpin");
            // A different font size with the same row chosen still keeps the sheet.
            size->setValue(size->value() + 1);
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            QCOMPARE(qApp->styleSheet(), sheet);
        }
        restart();
        {
            MainWindow w({"korvu"});
            QCOMPARE(qApp->styleSheet(), sheet);
            ThemeSelectionDialog dialog(&w.themes(), &w);
            // Row 0 is the no-theme row (see dialogDefaults). Choosing it replaces the menu sheet,
            // so nothing of it is saved.
            dialog.findChild<QListWidget *>("themeList")->setCurrentRow(0);
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            QVERIFY(!qApp->styleSheet().contains("#010203"));
        }
        restart();
        MainWindow w({"korvu"});
        // After that OK there is no sheet left to restore at the next start.
        QVERIFY(qApp->styleSheet().isEmpty());
    }

    // The Themes dialog brings the font down with windows open: their table headers and fields
    // take the new size (no text is drawn larger than its place), under the Themes menu sheet and
    // without it.
    void fontDownReachesOpenWindows_data()
    {
        QTest::addColumn<bool>("menuSheet");
        QTest::newRow("menu sheet") << true;
        QTest::newRow("no sheet") << false;
    }
    void fontDownReachesOpenWindows()
    {
        QFETCH(bool, menuSheet);
        const QFont font = QApplication::font();
        auto reset = qScopeGuard([font] {
            qApp->setStyleSheet(QString());
            QApplication::setFont(font);
        });
        // Starting at 14 pt makes the later change to 9 pt a step down.
        AppSettings::instance().setValue("ui", "fontFamily", QStringLiteral("DejaVu Sans"));
        AppSettings::instance().setValue("ui", "fontSize", 14);
        Startup::applyFontAndPalette(*qApp);
        MainWindow w({"korvu"});
        w.resize(1200, 760);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        {
            // The font chosen in the dialog first: its sheet sets the size of every widget.
            ThemeSelectionDialog dialog(&w.themes(), &w);
            dialog.findChild<QSpinBox *>("sizeSpin")->setValue(15);
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        }
        // actionStats opens a window with tables, and the short waits let the events it posts be
        // handled.
        w.findChild<QAction *>("actionStats")->trigger();
        QTest::qWait(100);
        if (menuSheet) {
            w.themes().buildThemesMenu(
                QFileInfo(TestUtil::builtProgram(QStringLiteral("themes/Dark.qss"))).absolutePath());
            QAction *dark = nullptr;
            for (QAction *action : w.findChild<QMenu *>("menuThemes_2")->actions())
                dark = action->text() == QLatin1String("Dark") ? action : dark;
            QVERIFY(dark);
            dark->trigger();
        } else {
            w.themes().applyDarkStyle();
        }
        QTest::qWait(100);
        {
            ThemeSelectionDialog dialog(&w.themes(), &w);
            dialog.findChild<QSpinBox *>("sizeSpin")->setValue(9);
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        }
        QTest::qWait(100);
        QCOMPARE(QApplication::font().pointSize(), 9);
        QStringList wrong;
        for (QMdiSubWindow *sub : w.mdiArea()->subWindowList()) {
            for (QHeaderView *header : sub->findChildren<QHeaderView *>()) {
                if (header->isHidden() || !header->model())
                    continue;
                // The sections are drawn with the viewport's font.
                for (QWidget *part : {static_cast<QWidget *>(header), header->viewport()}) {
                    // Both the header and its viewport must be at 9 pt and not bold, because the
                    // sections are drawn with the viewport's font.
                    if (part->font().pointSize() != 9 || part->font().bold())
                        wrong << QStringLiteral("%1 header (%2) at %3 pt%4")
                                     .arg(sub->windowTitle(), QLatin1String(part->metaObject()->className()))
                                     .arg(part->font().pointSize())
                                     .arg(part->font().bold() ? QStringLiteral(" bold") : QString());
                }
            }
            for (QComboBox *combo : sub->findChildren<QComboBox *>()) {
                // Combo boxes that set their own font (WA_SetFont) may stay larger; only larger
                // sizes that were inherited are listed.
                if (combo->font().pointSize() > 9 && !combo->testAttribute(Qt::WA_SetFont))
                    wrong << QStringLiteral("%1 combo %2 at %3 pt")
                                 .arg(sub->windowTitle(), combo->objectName())
                                 .arg(combo->font().pointSize());
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
    }

    // A Themes menu sheet in force is what the Themes dialog opens on, before and after the themes
    // are listed; another row replaces it, and its row brings it back.
    void sheetInForceShown()
    {
        const QString folder = m_dir.filePath("qss-shown");
        const QString sheet = QStringLiteral("QWidget { color: #010203; background: #fafafa; }");
        QVERIFY(TestUtil::writeFile(folder + "/Paper.qss", sheet.toUtf8()));
        // The colour theme is saved before the sheet is applied, and it must survive under the
        // sheet.
        AppSettings::instance().setValue("ui", "colorTheme", "test-dark");
        MainWindow w({"korvu"});
        w.themes().buildThemesMenu(folder);
        QAction *paper = nullptr;
        for (QAction *action : w.findChild<QMenu *>("menuThemes_2")->actions())
            paper = action->text() == QLatin1String("Paper") ? action : paper;
        QVERIFY(paper);
        paper->trigger();
        QCOMPARE(qApp->styleSheet(), sheet);

        ThemeSelectionDialog dialog(&w.themes(), &w);
        auto *list = dialog.findChild<QListWidget *>("themeList");
        // The sheet's row is named after its file plus "(Themes menu)" and is current at once,
        // both before and after the scan.
        QCOMPARE(list->currentItem()->text(), QStringLiteral("Paper (Themes menu)"));
        waitForThemes(list);
        QCOMPARE(list->currentItem()->text(), QStringLiteral("Paper (Themes menu)"));
        QCOMPARE(list->findItems("test-dark", Qt::MatchExactly).size(), 1);
        QCOMPARE(qApp->styleSheet(), sheet);
        list->setCurrentItem(list->findItems("test-dark", Qt::MatchExactly).first());
        QVERIFY(!qApp->styleSheet().contains("#010203"));
        // Row 1, right after the no-theme row, is the sheet's row, and choosing it brings the
        // sheet and its palette back.
        list->setCurrentRow(1);
        QCOMPARE(qApp->styleSheet(), sheet);
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor("#fafafa"));
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(qApp->styleSheet(), sheet);
        // The sheet stays the look of the next start, over the colour theme it was fitted to.
        QCOMPARE(AppSettings::instance().value("ui", "colorTheme").toString(), QStringLiteral("test-dark"));
        // The settings keep the absolute path of the sheet file in force.
        QCOMPARE(AppSettings::instance().value("ui", ThemeController::savedStyleSheetKey()).toString(),
                 QFileInfo(folder + "/Paper.qss").absoluteFilePath());
    }

    void dialogDefaults()
    {
        ThemeSelectionDialog dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Themes"));
        auto *style = dialog.findChild<QComboBox *>("styleCombo");
        QCOMPARE(style->currentText(), QStringLiteral("Default (Built-in)"));
        QCOMPARE(style->currentData().toString(), QStringLiteral("default"));
        auto *list = dialog.findChild<QListWidget *>("themeList");
        // Before the scan the list holds two rows and is disabled; the theme files appear once the
        // scan arrives.
        QCOMPARE(list->count(), 2);
        QVERIFY(!list->isEnabled());
        waitForThemes(list);
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(list->item(0)->text(), QStringLiteral("(None \u2014 use base style colors)"));
        QVERIFY(list->findItems("test-dark", Qt::MatchExactly).size() == 1);
        QCOMPARE(dialog.findChild<QSpinBox *>("sizeSpin")->value(), 9);
        QVERIFY(!dialog.findChild<QCheckBox *>("mdiBackgroundCheck")->isChecked());
    }

    void savedChoiceShown()
    {
        AppSettings &s = AppSettings::instance();
        s.setValue("ui", "baseStyle", "windows");
        s.setValue("ui", "colorTheme", "test-light");
        // 100 lies above the size range and shows as 72, the same maximum that fontDialog checks.
        s.setValue("ui", "fontSize", 100);
        s.setValue("ui", "mdiAreaThemeBg", true);
        ThemeSelectionDialog dialog(nullptr);
        QCOMPARE(dialog.findChild<QComboBox *>("styleCombo")->currentData().toString(),
                 QStringLiteral("windows"));
        QCOMPARE(dialog.findChild<QSpinBox *>("sizeSpin")->value(), 72);
        auto *list = dialog.findChild<QListWidget *>("themeList");
        const QPalette before = QApplication::palette();
        waitForThemes(list);
        QCOMPARE(list->currentItem()->text(), QStringLiteral("test-light"));
        // Selected with signals blocked: no preview ran.
        QCOMPARE(QApplication::palette(), before);
    }

    void cancelRestoresLook()
    {
        QApplication::setStyle(qt_themes::createStyle("fusion"));
        QApplication::setPalette(Startup::darkPalette());
        qApp->setStyleSheet("QLabel { color: #0a0b0c; }");
        const QFont font("DejaVu Sans", 10);
        AppSettings::instance().setValue("ui", "fontFamily", font.family());
        AppSettings::instance().setValue("ui", "fontSize", 10);
        QApplication::setFont(font);
        const QPalette palette = QApplication::palette();
        const QString sheet = qApp->styleSheet();

        {
            ThemeSelectionDialog dialog(nullptr);
            auto *list = dialog.findChild<QListWidget *>("themeList");
            waitForThemes(list);
            list->setCurrentItem(list->findItems("test-dark", Qt::MatchExactly).first());
            QCOMPARE(QApplication::palette().color(QPalette::Window), QColor("#303030"));
            dialog.findChild<QSpinBox *>("sizeSpin")->setValue(14);
            auto *fonts = dialog.findChild<QComboBox *>("fontCombo");
            // Switches to another family, whichever index was current.
            fonts->setCurrentIndex(fonts->currentIndex() == 0 ? 1 : 0);
            QCOMPARE(QApplication::font().pointSize(), 14);
            // The preview puts the size into the application sheet as font-size in points.
            QVERIFY(qApp->styleSheet().contains("font-size: 14pt;"));
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QCOMPARE(QApplication::palette(), palette);
            QCOMPARE(qApp->styleSheet(), sheet);
            QCOMPARE(QApplication::font().family(), font.family());
            QCOMPARE(QApplication::font().pointSize(), 10);
        }
        // Closing without a button restores as well.
        {
            ThemeSelectionDialog dialog(nullptr);
            dialog.findChild<QSpinBox *>("sizeSpin")->setValue(20);
            QCOMPARE(QApplication::font().pointSize(), 20);
        }
        QCOMPARE(QApplication::font().pointSize(), 10);
        QCOMPARE(qApp->styleSheet(), sheet);
    }

    // A bigger font previewed: the dialog grows so that the form and the preview are shown whole.
    void dialogGrowsWithFont()
    {
        const QFont font = QApplication::font();
        auto reset = qScopeGuard([font] {
            qApp->setStyleSheet(QString());
            QApplication::setFont(font);
        });
        AppSettings::instance().setValue("ui", "fontFamily", QStringLiteral("DejaVu Sans"));
        AppSettings::instance().setValue("ui", "fontSize", 9);
        QApplication::setFont(QFont("DejaVu Sans", 9));
        ThemeSelectionDialog dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QSize before = dialog.size();
        // Going from 9 to 14 pt, the dialog must grow to at least its new size hint.
        dialog.findChild<QSpinBox *>("sizeSpin")->setValue(14);
        QTest::qWait(50);
        const QSize hint = dialog.sizeHint();
        QVERIFY2(hint.width() > before.width() || hint.height() > before.height(),
                 "the bigger font needs more room than the dialog had");
        QVERIFY2(dialog.width() >= hint.width() && dialog.height() >= hint.height(),
                 qPrintable(QStringLiteral("%1 x %2, needs %3 x %4")
                                .arg(dialog.width())
                                .arg(dialog.height())
                                .arg(hint.width())
                                .arg(hint.height())));
        auto *check = dialog.findChild<QCheckBox *>("mdiBackgroundCheck");
        // The check box gets at least its hinted width, so its text is not cut.
        QVERIFY(check->width() >= check->sizeHint().width());
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    }

    void okWritesKeys_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("theme") << "test-dark";
        // An empty theme stands for row 0, and colorTheme is then saved empty.
        QTest::newRow("row 0") << QString();
    }

    void okWritesKeys()
    {
        QFETCH(QString, theme);
        AppSettings::instance().setValue("ui", "colorTheme", "test-light");
        ThemeSelectionDialog dialog(nullptr);
        auto *list = dialog.findChild<QListWidget *>("themeList");
        waitForThemes(list);
        if (theme.isEmpty())
            list->setCurrentRow(0);
        else
            list->setCurrentItem(list->findItems(theme, Qt::MatchExactly).first());
        dialog.findChild<QSpinBox *>("sizeSpin")->setValue(11);
        dialog.findChild<QCheckBox *>("mdiBackgroundCheck")->setChecked(true);
        auto *fonts = dialog.findChild<QComboBox *>("fontCombo");
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        const QHash<QString, QString> ini = TestUtil::parseIni(AppSettings::instance().fileName());
        // The saved family is the font combo's text.
        QCOMPARE(ini.value("ui/fontFamily"), fonts->currentText());
        QCOMPARE(ini.value("ui/fontSize"), QStringLiteral("11"));
        // "default" is the data of the untouched style combo's Default (Built-in) entry.
        QCOMPARE(ini.value("ui/baseStyle"), QStringLiteral("default"));
        QCOMPARE(ini.value("ui/colorTheme"), theme);
        QCOMPARE(ini.value("ui/mdiAreaThemeBg"), QStringLiteral("true"));
        // The previewed look stays.
        QCOMPARE(QApplication::font().pointSize(), 11);
    }

    void failedWriteReported()
    {
        ThemeSelectionDialog dialog(nullptr);
        dialog.findChild<QSpinBox *>("sizeSpin")->setValue(12);
        // A folder in place of the settings file: every write fails.
        AppSettings::instance().setFileName(m_dir.path());
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        // The dialog stays open and shows the error with the path in native separators.
        QVERIFY(dialog.result() != QDialog::Accepted);
        auto *error = dialog.findChild<QLabel *>("saveErrorLabel");
        QVERIFY(!error->isHidden());
        QVERIFY2(error->text().contains("could not be saved"), qPrintable(error->text()));
        QVERIFY(error->text().contains(QDir::toNativeSeparators(m_dir.path())));
    }

    // A choice whose save failed and was then cancelled is not written by a later write that works.
    void cancelledChoiceIsNotSavedLater()
    {
        const QString ini = QDir(m_dir.path()).filePath(QStringLiteral("blocked.ini"));
        const QString before = AppSettings::instance().fileName();
        AppSettings::instance().setFileName(ini);
        const auto restore = qScopeGuard([before] { AppSettings::instance().setFileName(before); });
        // A first write creates the file; the file is then replaced by a folder of the same name,
        // so later writes fail.
        QVERIFY(AppSettings::instance().setValue("ui", "fontSize", 9));
        QVERIFY(QFile::remove(ini));
        QVERIFY(QDir().mkpath(ini));
        {
            ThemeSelectionDialog dialog(nullptr);
            dialog.findChild<QSpinBox *>("sizeSpin")->setValue(12);
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            QVERIFY(dialog.result() != QDialog::Accepted);
            // AppSettings still returns 12 after the failed write.
            QCOMPARE(AppSettings::instance().value("ui", "fontSize").toInt(), 12);
            // Cancel must withdraw the choice, so the later successful write of ui/other does not
            // carry a fontSize of 12 along with it.
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        }
        QVERIFY(QDir().rmdir(ini));
        QVERIFY(AppSettings::instance().setValue("ui", "other", 1));
        const QHash<QString, QString> file = TestUtil::parseIni(ini);
        QCOMPARE(file.value("ui/other"), QStringLiteral("1"));
        QVERIFY2(file.value("ui/fontSize") != QLatin1String("12"), qPrintable(file.value("ui/fontSize")));
    }

    // "Testing extra" tries the fuller sheet on the preview only: the program's sheet stays, and a
    // checked box keeps its tick.
    void testingExtra()
    {
        ThemeSelectionDialog dialog(nullptr);
        dialog.show();
        auto *extra = dialog.findChild<QPushButton *>("testingExtra");
        auto *size = dialog.findChild<QSpinBox *>("sizeSpin");
        const QString family = dialog.findChild<QComboBox *>("fontCombo")->currentText();
        auto *group = dialog.findChild<QGroupBox *>();
        QVERIFY(group);
        auto *box = group->findChild<QCheckBox *>();
        // The preview group holds a checked box, whose tick is compared as drawn.
        QVERIFY(box && box->isChecked());
        size->setValue(10);
        // At size 10 the application sheet is exactly fontStyleSheet for the current family at 10.
        const QString plain = ThemeSelectionDialog::fontStyleSheet(family, 10);
        QCOMPARE(qApp->styleSheet(), plain);
        // The tick as the style draws it, without and with the trial sheet.
        const auto indicator = [box] {
            QStyleOptionButton option;
            option.initFrom(box);
            // Only the indicator's rectangle is grabbed, so the text and focus drawing stay out of
            // the comparison.
            const QRect r = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            return box->grab(r).toImage();
        };
        const QImage plainTick = indicator();
        extra->click();
        QCOMPARE(qApp->styleSheet(), plain);
        // The trial sheet is set on the group only, and the application sheet is left as it was.
        QCOMPARE(group->styleSheet(), ThemeSelectionDialog::extraStyleSheet(family, 10));
        QVERIFY(group->styleSheet().contains("QLabel[heading=\"true\"] { font-weight: bold; }"));
        QCOMPARE(indicator(), plainTick);
        // A preview change keeps the trial with the new font; the next press ends it.
        size->setValue(12);
        QCOMPARE(group->styleSheet(), ThemeSelectionDialog::extraStyleSheet(family, 12));
        QCOMPARE(qApp->styleSheet(), ThemeSelectionDialog::fontStyleSheet(family, 12));
        extra->click();
        QCOMPARE(group->styleSheet(), QString());
        // A third press starts the trial again, so that Cancel can be shown to end it and release
        // the button.
        extra->click();
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(group->styleSheet(), QString());
        QVERIFY(!extra->isChecked());
    }

    void fontDialog()
    {
        AppSettings::instance().setValue("ui", "fontSize", 100);
        AppSettings::instance().setValue("ui", "fontFamily", "DejaVu Serif");
        FontSelectionDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Font Selection"));
        // The saved 100 is clamped to 72, and the spin box's lower limit is 6.
        QCOMPARE(dialog.selectedSize(), 72);
        QCOMPARE(dialog.findChild<QSpinBox *>("sizeSpin")->minimum(), 6);
        dialog.findChild<QSpinBox *>("sizeSpin")->setValue(13);
        const QStringList lines = dialog.preview()->text().split('\n');
        // The preview has four lines, checked by the first and the last; its font follows the
        // chosen family and size.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.first(), QStringLiteral("The quick brown fox jumps over the lazy dog."));
        QCOMPARE(lines.last(), QStringLiteral("STATUS_LAMBDA_WERT [\u03bb]      1.023"));
        QCOMPARE(dialog.preview()->font().family(), dialog.selectedFamily());
        QCOMPARE(dialog.preview()->font().pointSize(), 13);
    }

    void dockingWindows()
    {
        DockHostWindow host;
        QStringList titles;
        // The host's dock widgets are found by type, and their sorted titles must be exactly these
        // three.
        for (auto *dock : host.findChildren<ads::CDockWidget *>())
            titles << dock->windowTitle();
        titles.sort();
        QCOMPARE(titles, (QStringList{"Job Details", "Job List", "Logs"}));
        QCOMPARE(host.minimumSize(), QSize(400, 300));

        DualTableWidget tables;
        titles.clear();
        for (auto *dock : tables.findChildren<ads::CDockWidget *>())
            titles << dock->windowTitle();
        titles.sort();
        QCOMPARE(titles, (QStringList{"Bottom Table", "Top Table"}));
        // These are global flags of the dock manager: EqualSplitOnInsertion is expected on and
        // AllTabsHaveCloseButton off once the widgets exist.
        QVERIFY(ads::CDockManager::testConfigFlag(ads::CDockManager::EqualSplitOnInsertion));
        QVERIFY(!ads::CDockManager::testConfigFlag(ads::CDockManager::AllTabsHaveCloseButton));
    }
};

QTEST_MAIN(TestThemes)
#include "tst_themes.moc"
