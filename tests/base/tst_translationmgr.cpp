/*
 * Tests how TranslationMgr turns result names into display text from .qm catalogues chosen by the
 * locale setting. initTestCase makes a temporary folder the working directory, points AppSettings
 * at an ini file there, and writes an English and a German catalogue into its translations folder.
 * The first test checks that reload without a manager creates none. translatesResultNames then
 * creates the manager through getInstance, and later tests change the locale and call reload. The
 * last test deletes the English catalogue, so it must stay last.
 */
#include "base/appsettings.h"
#include "base/translationmgr.h"
#include "qmcatalogue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The manager is process-wide: the first test creates it, the others reload it.
class TestTranslationMgr : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Restored in cleanupTestCase, since the working directory is process-wide.
    QString m_oldCwd;

    QString qm(const QString &name) const { return m_dir.filePath(QStringLiteral("translations/") + name); }
    void setLocale(const QString &locale)
    {
        QVERIFY(AppSettings::instance().setValue(QStringLiteral("translation"), QStringLiteral("locale"),
                                                 locale));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        // Entries are context, source and translation. The dash and blank entries probe how
        // translateName treats translations that are only a dash or carry surrounding blanks.
        QVERIFY(QmCatalogue::write(qm(QStringLiteral("jobs_all_en_EN.qm")),
                                   {{"RES_L", "STAT_MOTORDREHZAHL_WERT", "Engine speed"},
                                    {"RES_L", "STAT_DASH", "-"},
                                    {"RES_L", "STAT_DASH_BLANKS", "  -  "},
                                    {"RES_L", "STAT_BLANKS", " Oil temperature "},
                                    {"JOB_S", "STATUS_LESEN", "Read status"}}));
        QVERIFY(QmCatalogue::write(qm(QStringLiteral("jobs_all_de.qm")),
                                   {{"RES_L", "STAT_MOTORDREHZAHL_WERT", "Motordrehzahl"}}));
    }
    void cleanupTestCase() { QDir::setCurrent(m_oldCwd); }

    void reloadWithoutManagerCreatesNone() { QVERIFY(!TranslationMgr::reload()); }

    void translatesResultNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("display");
        QTest::newRow("translated") << "STAT_MOTORDREHZAHL_WERT"
                                    << "Engine speed";
        // The name is looked up upper-cased, but without an entry it comes back as written, not
        // upper-cased.
        QTest::newRow("looked up upper-cased") << "stat_Motordrehzahl_wert"
                                               << "Engine speed";
        QTest::newRow("no entry keeps the name as written") << "stat_unknown_Wert"
                                                            << "stat_unknown_Wert";
        // Translations that are a dash, even with blanks around it, count as none and leave the
        // name. Other blanks are kept as they are.
        QTest::newRow("dash") << "STAT_DASH"
                              << "STAT_DASH";
        QTest::newRow("dash with blanks") << "STAT_DASH_BLANKS"
                                          << "STAT_DASH_BLANKS";
        QTest::newRow("blanks kept") << "STAT_BLANKS"
                                     << " Oil temperature ";
        // An entry in the JOB_S context does not apply to translateName.
        QTest::newRow("other context") << "STATUS_LESEN"
                                       << "STATUS_LESEN";
    }
    void translatesResultNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, display);
        TranslationMgr *mgr = TranslationMgr::getInstance();
        QCOMPARE(mgr->translateName(name), display);
    }

    void lookupInContext()
    {
        TranslationMgr *mgr = TranslationMgr::getInstance();
        // lookup takes the context explicitly and also upper-cases the name. It returns a dash
        // translation unchanged, and a missing entry gives an empty string.
        QCOMPARE(mgr->lookup("JOB_S", QStringLiteral("status_lesen")), QStringLiteral("Read status"));
        QCOMPARE(mgr->lookup("RES_L", QStringLiteral("STAT_DASH")), QStringLiteral("-"));
        QVERIFY(mgr->lookup("RES_L", QStringLiteral("NOTHING")).isEmpty());
    }

    void localeFallsBackAlongItsName()
    {
        // de_AT has no catalogue of its own, so the expected text comes from jobs_all_de.qm.
        setLocale(QStringLiteral("de_AT"));
        QVERIFY(TranslationMgr::reload());
        QCOMPARE(TranslationMgr::getInstance()->translateName(QStringLiteral("STAT_MOTORDREHZAHL_WERT")),
                 QStringLiteral("Motordrehzahl"));

        // No file for the locale: the English catalogue.
        setLocale(QStringLiteral("fr_FR"));
        QVERIFY(TranslationMgr::reload());
        QCOMPARE(TranslationMgr::getInstance()->translateName(QStringLiteral("STAT_MOTORDREHZAHL_WERT")),
                 QStringLiteral("Engine speed"));
    }

    void noCatalogueLeavesNamesUntranslated()
    {
        QVERIFY(QFile::remove(qm(QStringLiteral("jobs_all_en_EN.qm"))));
        setLocale(QStringLiteral("fr_FR"));
        // With no catalogue for fr_FR and the English one deleted, reload reports failure and
        // names pass through unchanged.
        QVERIFY(!TranslationMgr::reload());
        QCOMPARE(TranslationMgr::getInstance()->translateName(QStringLiteral("STAT_MOTORDREHZAHL_WERT")),
                 QStringLiteral("STAT_MOTORDREHZAHL_WERT"));
    }
};

QTEST_GUILESS_MAIN(TestTranslationMgr)
#include "tst_translationmgr.moc"
