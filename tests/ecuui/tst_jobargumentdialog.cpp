/*
 * Checks JobArgumentDialog: it opens with the given text under its title and label, and after the
 * editor is retyped by keystrokes, OK returns the editor's text while Cancel returns the initial
 * text.
 */
#include "ecuui/jobargumentdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

class TestJobArgumentDialog : public QObject
{
    Q_OBJECT

private slots:
    void editAndConfirm_data()
    {
        QTest::addColumn<QString>("typed"); // replaces the editor's text
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("expected");
        // Cancel discards the edit, so the initial text comes back.
        QTest::newRow("cancel after editing") << "other" << false << "1;2;3";
        QTest::newRow("ok with an emptied editor") << "" << true << "";
        QTest::newRow("line breaks stay") << "a\nb\n" << true << "a\nb\n";
    }
    void editAndConfirm()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accept);
        QFETCH(QString, expected);
        JobArgumentDialog dialog(nullptr, QStringLiteral("1;2;3"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Job argument"));
        QCOMPARE(dialog.findChild<QLabel *>("label")->text(), QStringLiteral("Job argument"));
        auto *editor = dialog.findChild<QPlainTextEdit *>("textEdit");
        QCOMPARE(editor->toPlainText(), QStringLiteral("1;2;3"));
        QCOMPARE(dialog.text(), QStringLiteral("1;2;3"));
        dialog.show();

        // Select all plus Delete empties the editor before the new text is typed.
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        // Line breaks are entered as Return presses between the parts: "a\nb\n" splits into "a",
        // "b" and an empty last part, giving two Returns and no trailing characters.
        const QStringList lines = typed.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(editor, Qt::Key_Return);
            QTest::keyClicks(editor, lines.at(i));
        }
        auto *box = dialog.findChild<QDialogButtonBox *>("buttonBox");
        box->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        // result() returns an int, so the enum is converted for the comparison.
        QCOMPARE(dialog.result(), int(accept ? QDialog::Accepted : QDialog::Rejected));
        QCOMPARE(dialog.text(), expected);
    }
};

QTEST_MAIN(TestJobArgumentDialog)
#include "tst_jobargumentdialog.moc"
