/*
 * Builds one Qt dialog for each input-box request, runs it and turns its result into an Answer,
 * which the public methods unwrap into optionals. Each public method fills a Box and calls ask().
 * ask() makes the dialog with build(), lays it out with prepared() and reads it back with read().
 * On the GUI thread it runs the dialog with exec() while a timer polls the stop check. On any
 * other thread it queues the building onto the GUI thread, then waits on a condition in a Pending
 * that both threads share and either may outlive.
 */
#include "inpaengine/widgets/dialoginputboxes.h"

#include "base/klog.h"
#include "inpaengine/systemfunctions.h"
#include "inpaengine/uiprovider.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWaitCondition>

#include <memory>

#define INPA_LOG "inpaengine"

namespace Inpa {

namespace {

// Interval, in milliseconds, for checking a stop request. The GUI-thread timer uses it, and so
// does each timed wait on the engine's thread, so a stop closes the box within about this interval
// plus the event-loop delay.
constexpr int kStopPollMs = 20;

using Box = DialogInputBoxes::Box;
using Answer = DialogInputBoxes::Answer;

// A script's texts are shown as the screen shows its titles and function-key labels: laying out
// megabytes would hold the GUI thread for minutes.
QString shownTitle(const QString &title)
{
    return clippedText(title, UIProvider::kMaxTitleChars);
}

QString shownLabel(const QString &label)
{
    return clippedText(label, UIProvider::kMaxLabelChars);
}

// Creates the dialog for a box kind without showing it, and the caller owns it. Yes/no and
// two-text boxes are plain QDialogs, and read() finds their widgets again by object name. Every
// other kind is a QInputDialog set up for its input mode.
QDialog *build(const Box &box, QWidget *parent)
{
    if (box.kind == Box::YesNo) {
        auto *dialog = new QDialog(parent);
        dialog->setWindowTitle(shownTitle(box.title));
        auto *layout = new QVBoxLayout(dialog);
        auto *text = new QLabel(clippedBoxText(box.label), dialog);
        text->setObjectName(QStringLiteral("question"));
        // Plain text, so a script's markup-like text is shown literally and not read as rich text.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        layout->addWidget(text);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, dialog);
        QPushButton *no = buttons->button(QDialogButtonBox::No);
        no->setDefault(true); // Return answers No
        no->setFocus();
        QObject::connect(buttons->button(QDialogButtonBox::Yes), &QPushButton::clicked, dialog,
                         &QDialog::accept);
        QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
        layout->addWidget(buttons);
        return dialog;
    }
    if (box.kind == Box::TwoTexts) {
        auto *dialog = new QDialog(parent);
        dialog->setWindowTitle(shownTitle(box.title));
        auto *form = new QFormLayout(dialog);
        form->addRow(new QLabel(shownLabel(box.label), dialog));
        auto *first = new QLineEdit(dialog);
        // read() finds both fields by these object names, so a rename here must be matched there.
        first->setObjectName(QStringLiteral("first"));
        auto *second = new QLineEdit(dialog);
        second->setObjectName(QStringLiteral("second"));
        form->addRow(shownLabel(box.label1), first);
        form->addRow(shownLabel(box.label2), second);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        form->addRow(buttons);
        return dialog;
    }
    auto *dialog = new QInputDialog(parent);
    dialog->setWindowTitle(shownTitle(box.title));
    dialog->setLabelText(shownLabel(box.label));
    switch (box.kind) {
    case Box::Text:
        dialog->setInputMode(QInputDialog::TextInput);
        dialog->setTextEchoMode(QLineEdit::Normal);
        dialog->setTextValue(box.startText);
        break;
    case Box::Number:
        dialog->setInputMode(QInputDialog::DoubleInput);
        dialog->setDoubleDecimals(box.decimals);
        dialog->setDoubleRange(box.min, box.max);
        dialog->setDoubleStep(1.0);
        dialog->setDoubleValue(box.start);
        break;
    case Box::Integer:
        dialog->setInputMode(QInputDialog::IntInput);
        // Integer boxes carry their range and start in Box's double fields. integer() stores ints
        // there, so these casts return them unchanged.
        dialog->setIntRange(int(box.min), int(box.max));
        dialog->setIntStep(1);
        dialog->setIntValue(int(box.start));
        break;
    case Box::Choice: {
        // The answer is read back by position (see read()), so clipped items still give the
        // script's own text.
        QStringList items;
        items.reserve(box.items.size());
        for (const QString &item : box.items)
            items.append(shownLabel(item));
        dialog->setComboBoxItems(items);
        dialog->setComboBoxEditable(false);
        // Preselects the item at current. items.value() gives an empty string for an index out of
        // range, for example current 5 with three items.
        dialog->setTextValue(items.value(box.current));
        break;
    }
    case Box::TwoTexts:
    case Box::YesNo:
        break;
    }
    return dialog;
}

// Lays the box out before it gets a window, so showing it changes no size constraint.
QDialog *prepared(QDialog *dialog)
{
    dialog->adjustSize();
    return dialog;
}

// Turns the dialog's result code into an Answer. For yes/no it records only whether Yes was
// chosen. For every other kind, a rejected dialog gives the default Answer (not confirmed, empty
// texts, number 0), and only an accepted one has its values read back by kind.
Answer read(const Box &box, QDialog *dialog, int result)
{
    Answer a;
    if (box.kind == Box::YesNo) {
        a.confirmed = result == QDialog::Accepted;
        return a;
    }
    if (result != QDialog::Accepted)
        return a;
    a.confirmed = true;
    if (box.kind == Box::TwoTexts) {
        a.text = dialog->findChild<QLineEdit *>(QStringLiteral("first"))->text();
        a.text2 = dialog->findChild<QLineEdit *>(QStringLiteral("second"))->text();
        return a;
    }
    // build() made every kind except YesNo and TwoTexts as a QInputDialog, which is what this cast
    // relies on.
    auto *input = static_cast<QInputDialog *>(dialog);
    if (box.kind == Box::Number) {
        a.number = input->doubleValue();
    } else if (box.kind == Box::Integer) {
        // The int is stored in the double field, and integer() casts it back.
        a.number = input->intValue();
    } else if (box.kind == Box::Choice) {
        const auto *combo = input->findChild<QComboBox *>();
        // Maps the combo position back to the script's unclipped item. box.items.value() gives an
        // empty string for index -1 or an index out of range. Without a combo, the shown (possibly
        // clipped) text is used.
        a.text = combo ? box.items.value(combo->currentIndex()) : input->textValue();
    } else {
        a.text = input->textValue();
    }
    return a;
}

// What the engine's thread and the GUI thread share for one box.
struct Pending
{
    QMutex mutex;
    QWaitCondition answered;
    // Set under the mutex by the GUI thread once the dialog has finished; the engine's wait loop
    // ends on it.
    bool done = false;
    bool abandoned = false; // the engine stopped waiting
    Answer answer;
    QPointer<QDialog> dialog; // GUI thread only
};

} // namespace

// Shows the box and blocks until the user answers or the stop check fires. A stop, or a missing
// QApplication, gives the default unconfirmed Answer.
Answer DialogInputBoxes::ask(const Box &box, const StopCheck &stopRequested)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app) {
        KLOG_WARN(INPA_LOG, "input box '%s' without a widget application: cancelled",
                  toLogText(box.title).toLatin1().constData());
        return {};
    }
    // A null StopCheck means only the user can close the box.
    const auto stop = [&] { return stopRequested && stopRequested(); };
    if (QThread::currentThread() == app->thread()) {
        // On the GUI thread the dialog is owned here and deleted on return. exec() runs a nested
        // event loop, so the poll timer below keeps firing while the box is open.
        std::unique_ptr<QDialog> dialog(prepared(build(box, QApplication::activeWindow())));
        QTimer poll;
        // The dialog is the context object, so the connection ends with it. reject() ends exec()
        // as a cancel.
        QObject::connect(&poll, &QTimer::timeout, dialog.get(), [&] {
            if (stop())
                dialog->reject();
        });
        poll.start(kStopPollMs);
        const int result = dialog->exec();
        return read(box, dialog.get(), result);
    }

    // Shared so that whichever side finishes last frees it. The queued lambdas keep it alive after
    // ask() has returned on a stop.
    auto pending = std::make_shared<Pending>();
    QMetaObject::invokeMethod(
        app,
        [pending, box] {
            {
                QMutexLocker lock(&pending->mutex);
                // The engine may have stopped waiting before this queued call ran; in that case no
                // dialog is built at all.
                if (pending->abandoned)
                    return;
            }
            QDialog *dialog = prepared(build(box, QApplication::activeWindow()));
            // Shown application-modal with show() instead of exec(), so the GUI thread goes back
            // to its own event loop while the engine thread blocks.
            dialog->setWindowModality(Qt::ApplicationModal);
            // Runs on the GUI thread whenever the dialog closes, whether by a button or by the
            // stop path's reject(). It reads the answer, schedules the dialog's deletion and wakes
            // the waiting engine thread.
            QObject::connect(dialog, &QDialog::finished, dialog, [pending, box, dialog](int result) {
                const Answer answer = read(box, dialog, result);
                dialog->deleteLater();
                QMutexLocker lock(&pending->mutex);
                pending->answer = answer;
                pending->done = true;
                pending->answered.wakeAll();
            });
            // Kept so the stop path can reject this dialog. The QPointer turns null once the
            // deferred deletion has run.
            pending->dialog = dialog;
            dialog->show();
        },
        Qt::QueuedConnection);

    QMutexLocker lock(&pending->mutex);
    // wait() releases the mutex while it blocks and times out every kStopPollMs, so the stop check
    // is repeated even when no answer comes. The loop also absorbs spurious wakeups.
    while (!pending->done) {
        if (stop()) {
            // Set before unlocking, so a queued build that has not run yet sees it and builds
            // nothing.
            pending->abandoned = true;
            lock.unlock();
            // Queued because the dialog may only be touched on the GUI thread. If it was never
            // built or is already deleted, the QPointer is null and nothing happens.
            QMetaObject::invokeMethod(
                app,
                [pending] {
                    if (pending->dialog)
                        pending->dialog->reject();
                },
                Qt::QueuedConnection);
            return {};
        }
        pending->answered.wait(&pending->mutex, kStopPollMs);
    }
    return pending->answer;
}

// Each public method fills only the Box fields its kind uses and turns an unconfirmed Answer into
// nullopt; here the kind is Box's default, Text.
std::optional<QString> DialogInputBoxes::text(const QString &title, const QString &label,
                                              const QString &start, const StopCheck &stopRequested)
{
    Box box;
    box.title = title;
    box.label = label;
    box.startText = start;
    const Answer a = ask(box, stopRequested);
    return a.confirmed ? std::optional<QString>(a.text) : std::nullopt;
}

std::optional<double> DialogInputBoxes::number(const QString &title, const QString &label, double start,
                                               double min, double max, int decimals,
                                               const StopCheck &stopRequested)
{
    Box box;
    box.kind = Box::Number;
    box.title = title;
    box.label = label;
    box.start = start;
    box.min = min;
    box.max = max;
    box.decimals = decimals;
    const Answer a = ask(box, stopRequested);
    return a.confirmed ? std::optional<double>(a.number) : std::nullopt;
}

std::optional<int> DialogInputBoxes::integer(const QString &title, const QString &label, int start, int min,
                                             int max, const StopCheck &stopRequested)
{
    Box box;
    box.kind = Box::Integer;
    box.title = title;
    box.label = label;
    box.start = start;
    box.min = min;
    box.max = max;
    const Answer a = ask(box, stopRequested);
    // Cast back from the double field that read() filled from intValue().
    return a.confirmed ? std::optional<int>(int(a.number)) : std::nullopt;
}

std::optional<QString> DialogInputBoxes::choice(const QString &title, const QString &label,
                                                const QStringList &items, int current,
                                                const StopCheck &stopRequested)
{
    Box box;
    box.kind = Box::Choice;
    box.title = title;
    box.label = label;
    box.items = items;
    box.current = current;
    const Answer a = ask(box, stopRequested);
    return a.confirmed ? std::optional<QString>(a.text) : std::nullopt;
}

std::optional<QPair<QString, QString>> DialogInputBoxes::twoTexts(const QString &title, const QString &text,
                                                                  const QString &label1,
                                                                  const QString &label2,
                                                                  const StopCheck &stopRequested)
{
    Box box;
    box.kind = Box::TwoTexts;
    box.title = title;
    box.label = text;
    box.label1 = label1;
    box.label2 = label2;
    const Answer a = ask(box, stopRequested);
    return a.confirmed ? std::optional<QPair<QString, QString>>(qMakePair(a.text, a.text2)) : std::nullopt;
}

bool DialogInputBoxes::confirm(const QString &title, const QString &text, const StopCheck &stopRequested)
{
    Box box;
    box.kind = Box::YesNo;
    box.title = title;
    box.label = text;
    // False both for No and for a stop or a missing widget application.
    return ask(box, stopRequested).confirmed;
}

} // namespace Inpa
