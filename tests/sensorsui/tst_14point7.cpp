// The 14Point7 source: the air/fuel ratio and boost formulas, the conversation with a controller
// emulated on a pty (requests, split, long and short answers, time-outs, restart), the published
// jobs, a port that does not open, and the two stand-alone forms.
#include "ptypair.h"
#include "ptyresponder.h"
#include "sensortestutil.h"

#include "base/appsettings.h"
#include "sensors/14point7thread.h"
#include "sensors/q14point7decoder.h"
#include "sensorsui/q14point7settingsadjuster.h"
#include "sensorsui/q14point7testerwindow.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A read timeout no responder thread misses, however busy the machine.
constexpr int SlowResponderMs = 3000;

// A 21-byte answer with this pump value and boost byte; the other bytes count up.
QByteArray answer(float pump, quint8 boost)
{
    QByteArray a(21, '\0');
    quint32 bits = 0;
    std::memcpy(&bits, &pump, sizeof bits);
    qToBigEndian(bits, a.data());
    for (int i = 4; i < 21; ++i)
        a[i] = char(i);
    a[17] = char(boost);
    return a;
}

PtyResponder::Answer parts(const QList<QByteArray> &pieces, int gapMs = 0)
{
    return {pieces, 0, gapMs};
}

} // namespace

class Test14Point7 : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings &settings = AppSettings::instance();
        settings.setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        // Short pauses; a time-out a loaded machine does not reach by accident.
        settings.setValue(QStringLiteral("14point7"), QStringLiteral("pause_init"), 20);
        settings.setValue(QStringLiteral("14point7"), QStringLiteral("pause_data"), 10);
        settings.setValue(QStringLiteral("14point7"), QStringLiteral("read_timeout"), 700);
    }

    void afr_data()
    {
        QTest::addColumn<float>("pump");
        QTest::addColumn<double>("lambda");
        QTest::addColumn<double>("tolerance");
        QTest::newRow("0") << 0.0f << 0.9966 << 1e-12;
        QTest::newRow("-57") << -57.0f << 0.69235908 << 1e-8;
        QTest::newRow("-100 clamped") << -100.0f << 0.69235908 << 1e-8;
        QTest::newRow("-inf clamped") << -std::numeric_limits<float>::infinity() << 0.69235908 << 1e-8;
        QTest::newRow("10") << 10.0f << 1.17335 << 1e-5;
        QTest::newRow("100 capped") << 100.0f << 207.2997 << 1e-3;
        QTest::newRow("751 capped") << 751.0f << 207.2997 << 1e-3;
        // Beyond the formula's range a lean reading stays at the lean end instead of turning rich.
        QTest::newRow("829 lean end") << 829.0f << 207.2997 << 1e-3;
        QTest::newRow("5000 lean end") << 5000.0f << 207.2997 << 1e-3;
        QTest::newRow("+inf lean end") << std::numeric_limits<float>::infinity() << 207.2997 << 1e-3;
    }

    void afr()
    {
        QFETCH(float, pump);
        QFETCH(double, lambda);
        QFETCH(double, tolerance);
        Q14Point7Thread source(QStringLiteral("14POINT7"));
        QCOMPARE(source.lambda2afr(), 14.7);
        const CJobResult r = source.getAFR(answer(pump, 0));
        QCOMPARE(r.name, QByteArray("AFR"));
        QCOMPARE(r.format, 8);
        QVERIFY2(qAbs(r.realValue - lambda * 14.7) < tolerance * 14.7,
                 qPrintable(QString::number(r.realValue, 'g', 10)));
        if (pump == 0.0f)
            QVERIFY(qAbs(r.realValue - 14.65002) < 1e-9);
        QCOMPARE(r.valueText, QString::asprintf("%E", r.realValue));
    }

    void boost_data()
    {
        QTest::addColumn<int>("byte");
        QTest::addColumn<double>("value");
        QTest::newRow("0") << 0 << -14.5;
        QTest::newRow("51") << 51 << double(-0.00019f);
        QTest::newRow("255") << 255 << double(float(255 * 0.28431 - 14.5));
    }

    void boost()
    {
        QFETCH(int, byte);
        QFETCH(double, value);
        const CJobResult r = Q14Point7Thread::getBoost(answer(0, quint8(byte)));
        QCOMPARE(r.name, QByteArray("BOOST"));
        QCOMPARE(r.realValue, value);
        if (byte == 255)
            QVERIFY(qAbs(r.realValue - 57.99905) < 1e-5);
    }

    void onlyWholeAnswersAreDecoded_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("decoded");
        QTest::newRow("21") << answer(1.0f, 60) << true;
        QTest::newRow("20") << answer(1.0f, 60).left(20) << false;
        QTest::newRow("22") << answer(1.0f, 60) + 'x' << false;
        QTest::newRow("nan") << answer(std::numeric_limits<float>::quiet_NaN(), 60) << false;
    }

    void onlyWholeAnswersAreDecoded()
    {
        QFETCH(QByteArray, message);
        CJob job;
        QTEST(Q14Point7Decoder::decode(message, "14P7", "14POINT7", 14.7, job), "decoded");
    }

    // The whole conversation against an emulated controller.
    void conversationOverPty()
    {
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        PtyResponder device(pty);
        device.setDefault(0x01, parts({"\x55\xaa"}));
        device.setDefault(0x04, parts({"\x01"}));
        const QByteArray good = answer(10.0f, 51);
        device.setDefault(0x07, parts({good.left(5), good.mid(5, 9), good.mid(14)}, 3));
        // The first data answer is one byte too long, the second one byte short, then silence.
        device.script(0x07, parts({answer(0, 1) + 'x'}));
        device.script(0x07, parts({answer(0, 2).left(20)}));
        device.start();

        Q14Point7Thread source(QStringLiteral("14POINT7"));
        // Only the short answer below is to run into the timeout.
        source.reader().setReadTimeout(SlowResponderMs);
        ComSettings settings = source.comSettings();
        QCOMPARE(settings.baudRate, 14400);
        settings.portName = pty.devicePort();
        source.setComSettings(settings);
        RingTap tap;
        source.start();
        QVERIFY(source.reader().isOpen());
        QCOMPARE(source.reader().port().dataBits(), QSerialPort::Data8);
        QCOMPARE(source.reader().port().parity(), QSerialPort::NoParity);
        QCOMPARE(source.reader().port().stopBits(), QSerialPort::OneStop);
        QCOMPARE(source.reader().port().flowControl(), QSerialPort::NoFlowControl);

        const QList<Published> got = tap.waitFor(2, "14POINT7", 10000);
        QVERIFY(got.size() >= 2);
        for (const Published &p : got) {
            QCOMPARE(p.code, 0);
            QCOMPARE(p.job->ecu, QByteArray("14P7"));
            QCOMPARE(p.job->resultCount(), 3);
            QCOMPARE(p.job->resultAt(0).name, QByteArray("RAWDATA_AS_HEX"));
            QCOMPARE(p.job->resultAt(0).valueText, QString::fromLatin1(good.toHex()));
            QCOMPARE(p.job->resultAt(1).name, QByteArray("BOOST"));
            QCOMPARE(p.job->resultAt(1).realValue, double(-0.00019f));
            QCOMPARE(p.job->resultAt(2).name, QByteArray("AFR"));
        }
        // 0x01, 0x04, 0x07 for the long answer, 0x07 for the short one, 0x07 again after the
        // time-out, then one 0x07 per good answer.
        const QByteArray sent = device.received();
        QVERIFY2(sent.startsWith(QByteArray::fromHex("01040707")), sent.toHex().constData());
        QVERIFY(sent.mid(2).count('\x07') == sent.size() - 2);
        QVERIFY(source.reader().timeouts() >= 1);
        QVERIFY(sent.size() >= 4 + got.size());

        // A restart after stop begins with the first request again.
        source.stop();
        QVERIFY(!source.reader().isOpen());
        tap.take();
        const qsizetype before = device.received().size();
        source.start();
        // A data request sent just before stop may still be on its way.
        const auto restarted = [&] {
            QByteArray after = device.received().mid(before);
            while (after.startsWith('\x07'))
                after.remove(0, 1);
            return after;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!restarted().isEmpty(), 10000);
        QCOMPARE(restarted().at(0), '\x01');
        QVERIFY(!tap.waitFor(1, "14POINT7", 10000).isEmpty());
        source.stop();
        device.finish();
    }

    // A lost init answer is asked for again.
    void silentInitIsAskedAgain()
    {
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        PtyResponder device(pty);
        device.script(0x01, parts({}));
        device.setDefault(0x01, parts({"\x55"}));
        device.setDefault(0x04, parts({"\x01"}));
        device.setDefault(0x07, parts({answer(1.0f, 60)}));
        device.start();
        Q14Point7Thread source(QStringLiteral("14POINT7"));
        source.reader().setReadTimeout(SlowResponderMs);
        ComSettings settings = source.comSettings();
        settings.portName = pty.devicePort();
        source.setComSettings(settings);
        RingTap tap;
        source.start();
        QVERIFY(!tap.waitFor(1, "14POINT7", 10000).isEmpty());
        QVERIFY2(device.received().startsWith(QByteArray::fromHex("010104")),
                 device.received().toHex().constData());
        source.stop();
        device.finish();
    }

    void missingPortPublishesTheFailure()
    {
        Q14Point7Thread source(QStringLiteral("14POINT7"));
        verifyOpenFailure(source, "14POINT7", "14P7");
    }

    void adjusterAnnouncesItsValues()
    {
        Q14Point7SettingsAdjuster adjuster;
        QCOMPARE(adjuster.windowTitle(), QStringLiteral("14point7 adjuster"));
        Q14Point7Thread source(QStringLiteral("14POINT7"));
        connect(&adjuster, &Q14Point7SettingsAdjuster::settingsChanged, &source,
                &Q14Point7Thread::onTimingSettingsChanged);
        QSignalSpy spy(&adjuster, &Q14Point7SettingsAdjuster::settingsChanged);
        adjuster.findChild<QLineEdit *>(QStringLiteral("editDataPause"))->setText(QStringLiteral("75"));
        adjuster.findChild<QLineEdit *>(QStringLiteral("editReadTimeout"))->setText(QStringLiteral("abc"));
        adjuster.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
        QCOMPARE(spy.size(), 1);
        const auto s = spy[0][0].value<Q14point7TimingSettings>();
        QCOMPARE(s.dataPause, 75);
        QCOMPARE(s.readTimeout, 0);
        QCOMPARE(source.reader().dataPause(), 75);
    }

    void testerWindowShowsAnswers()
    {
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        PtyResponder device(pty);
        device.setDefault(0x01, parts({"\x55"}));
        device.setDefault(0x04, parts({"\x01"}));
        device.setDefault(0x07, parts({answer(1.0f, 60)}));
        device.start();
        Q14Point7TesterWindow window;
        // Each request is asked again after the read timeout: a responder slowed past it by a
        // busy machine would answer twice, and the second answer would stand for the next request.
        window.reader().setReadTimeout(SlowResponderMs);
        QCOMPARE(window.windowTitle(), QStringLiteral("14point7Tester"));
        window.findChild<QLineEdit *>(QStringLiteral("editPortName"))->setText(pty.devicePort());
        window.findChild<QPushButton *>(QStringLiteral("pushButton_2"))->click();
        auto *text = window.findChild<QTextEdit *>(QStringLiteral("textEdit"));
        const QString hex = QString::fromLatin1(answer(1.0f, 60).toHex());
        QTRY_VERIFY_WITH_TIMEOUT(text->toPlainText().contains(hex), 10000);
        QVERIFY2(text->toPlainText().startsWith(QStringLiteral("55\n01\n")), qPrintable(text->toPlainText()));
        window.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
        QVERIFY(!window.reader().isOpen());
        device.finish();
    }
};

QTEST_MAIN(Test14Point7)
#include "tst_14point7.moc"
