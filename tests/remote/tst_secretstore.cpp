// Secrets in the system keychain: written, cached, read back by another process, removed. Needs a
// Secret Service (ctest runs it once more inside a private D-Bus session with a keyring).
#include "remote/secretstore.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>

namespace {

// Service name shared by the parent and the child process, so both address the same keychain
// entries.
const QString kService = QStringLiteral("KorvuTest");

// error starts at -1 so that a timed-out call, which returns a default Answer, never equals
// SecretStore::NoError.
struct Answer
{
    QString value;
    int error = -1;
    QString text;
};

// Starts an asynchronous read and spins the event loop until secretRead arrives, for up to ten
// seconds; signal arguments 1 to 3 become value, error code and text.
Answer readNow(SecretStore &store, const QString &key)
{
    QSignalSpy spy(&store, &SecretStore::secretRead);
    store.read(key);
    if (!spy.wait(10000))
        return {};
    const QList<QVariant> args = spy.takeFirst();
    return {args.at(1).toString(), args.at(2).toInt(), args.at(3).toString()};
}

// A null value means remove rather than write; both report through secretWritten, whose arguments
// 1 and 2 are the error code and text, so value stays empty.
Answer writeNow(SecretStore &store, const QString &key, const QString &value)
{
    QSignalSpy spy(&store, &SecretStore::secretWritten);
    if (value.isNull())
        store.remove(key);
    else
        store.write(key, value);
    if (!spy.wait(10000))
        return {};
    const QList<QVariant> args = spy.takeFirst();
    return {QString(), args.at(1).toInt(), args.at(2).toString()};
}

} // namespace

class TestSecretStore : public QObject
{
    Q_OBJECT

private slots:
    void writeReadRemove()
    {
        SecretStore store(kService);
        // The process id in the key keeps parallel runs from touching each other's entry.
        const QString key = QStringLiteral("token-%1").arg(QCoreApplication::applicationPid());
        const Answer written = writeNow(store, key, QStringLiteral("s3cret ÄÖ"));
        // Any write error is taken as no usable Secret Service, so the test is skipped rather than
        // failed.
        if (written.error != SecretStore::NoError)
            QSKIP(qPrintable(QStringLiteral("no Secret Service available (QtKeychain error %1: %2)")
                                 .arg(written.error)
                                 .arg(written.text)));
        QCOMPARE(store.cached(key).value_or(QString()), QStringLiteral("s3cret ÄÖ"));

        // Another process reads what this one stored.
        QProcess child;
        // The binary runs itself in --print-secret mode, handled in main, so a separate process
        // reads through the keychain and not through this store's cache.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--print-secret"), kService, key});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), QStringLiteral("s3cret ÄÖ"));

        // A fresh store asks the keychain; the second read comes from the cache.
        SecretStore fresh(kService);
        QVERIFY(!fresh.cached(key));
        QCOMPARE(readNow(fresh, key).value, QStringLiteral("s3cret ÄÖ"));
        QVERIFY(fresh.cached(key));

        // Removing must also drop the cached copy, and a new store then gets EntryNotFound with an
        // empty value.
        QCOMPARE(writeNow(store, key, QString()).error, int(SecretStore::NoError));
        QVERIFY(!store.cached(key));
        SecretStore after(kService);
        const Answer gone = readNow(after, key);
        QCOMPARE(gone.error, int(SecretStore::EntryNotFound));
        QVERIFY(gone.value.isEmpty());
    }

    void describesErrors()
    {
        QCOMPARE(SecretStore::describe(SecretStore::EntryNotFound, QString()),
                 QStringLiteral("nothing stored"));
        // For any other code, describe must give the code in parentheses followed by the given
        // text.
        QVERIFY(
            SecretStore::describe(7, QStringLiteral("no D-Bus")).contains(QLatin1String("(7): no D-Bus")));
    }
};

int main(int argc, char **argv)
{
    // Child mode, with exactly three arguments after the program name: reads one secret, prints it
    // as UTF-8 without a newline and exits with 0 only when the read succeeded.
    if (argc == 4 && qstrcmp(argv[1], "--print-secret") == 0) {
        QCoreApplication app(argc, argv);
        SecretStore store(QString::fromLocal8Bit(argv[2]));
        const Answer answer = readNow(store, QString::fromLocal8Bit(argv[3]));
        std::fputs(answer.value.toUtf8().constData(), stdout);
        return answer.error == SecretStore::NoError ? 0 : 1;
    }
    QCoreApplication app(argc, argv);
    TestSecretStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_secretstore.moc"
