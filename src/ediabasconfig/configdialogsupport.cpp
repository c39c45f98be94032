/*
 * Helpers shared by the two EDIABAS configuration dialogs. Message and question boxes go through
 * process-wide handlers; when a handler is set, it replaces the modal QMessageBox. The label
 * factories keep the styling the same in both dialogs, and addFooter builds the shared bottom
 * part. proposePort decides whether to keep the configured port or to run the auto-detection of
 * SerialPortPickerDialog.
 */
#include "configdialogsupport.h"

#include "base/klog.h"
#include "serialui/serialportpickerdialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ConfigDialogSupport {

namespace {
MessageHandler &handler()
{
    // This function-local static is created on first use and shared by every caller in the
    // process. It starts empty, so real message boxes are shown until a handler is set.
    static MessageHandler h;
    return h;
}
QuestionHandler &questionHandler()
{
    static QuestionHandler h;
    return h;
}
} // namespace

void setQuestionHandler(const QuestionHandler &h)
{
    questionHandler() = h;
}

bool ask(QWidget *parent, const QString &title, const QString &text, QMessageBox::StandardButton yes,
         QMessageBox::StandardButton no)
{
    // A set handler receives only the title and text. The parent and the yes/no buttons are
    // ignored, and its result is returned as it is.
    if (questionHandler())
        return questionHandler()(title, text);
    QMessageBox box(QMessageBox::Question, title, text, yes | no, parent);
    // True only when the button passed as yes was chosen. Any other outcome gives false.
    return box.exec() == yes;
}

void setMessageHandler(const MessageHandler &h)
{
    handler() = h;
}

void showMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    if (handler()) {
        handler()(icon, title, text);
        return;
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

QLabel *pathLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: rgba(128,128,128,180); font-style: italic;"));
    return label;
}

QLabel *hintLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("hintLabel"));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #2e7d32; font-size: 9pt; font-weight: bold;"));
    // The hint starts hidden. Callers set its text and make it visible.
    label->hide();
    return label;
}

QLabel *noteLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: rgba(128,128,128,180); font-size: 9pt;"));
    return label;
}

// apply and close are out-parameters filled here. Apply is made the default button but is left
// unconnected for the caller to wire, while Close is connected to reject.
QLabel *addFooter(QVBoxLayout *layout, QDialog *dialog, const QString &note, QPushButton **apply,
                  QPushButton **close)
{
    QLabel *hint = hintLabel(dialog);
    layout->addWidget(hint);
    layout->addSpacing(4);
    layout->addWidget(noteLabel(note, dialog));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    *apply = new QPushButton(QStringLiteral("Apply"), dialog);
    (*apply)->setObjectName(QStringLiteral("applyButton"));
    (*apply)->setDefault(true);
    *close = new QPushButton(QStringLiteral("Close"), dialog);
    (*close)->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(*apply);
    buttons->addWidget(*close);
    layout->addLayout(buttons);
    QObject::connect(*close, &QPushButton::clicked, dialog, &QDialog::reject);
    return hint;
}

QString proposePort(const QString &configured, const QString &logPrefix, bool *detected)
{
    // The UTF-8 bytes are kept in a local so the prefix pointer stays valid for every log call
    // below.
    const QByteArray prefixBytes = logPrefix.toUtf8();
    const char *prefix = prefixBytes.constData();
    QString port = configured;
    bool detect = false;
    QList<SerialPortPickerDialog::RankedPort> ranked;
    // An empty configured port goes straight to detection.
    if (port.isEmpty()) {
        KLOG_DEBUG("ediabas", "%s: port empty, will auto-detect", prefix);
        detect = true;
        ranked = SerialPortPickerDialog::rankPorts();
    } else {
        // Both branches rank the ports, so the same list can be handed to tryAutoDetect below.
        ranked = SerialPortPickerDialog::rankPorts();
        bool found = false;
        for (const auto &r : ranked)
            if (r.port.portName.compare(port, Qt::CaseInsensitive) == 0) {
                KLOG_DEBUG("ediabas", "%s: configured port '%s' is defined (score=%d), keeping it", prefix,
                           qUtf8Printable(port), int(r.score));
                found = true;
                break;
            }
        // A configured port not among the ranked ports triggers detection.
        if (!found) {
            KLOG_DEBUG("ediabas", "%s: configured port '%s' no longer exists, will auto-detect", prefix,
                       qUtf8Printable(port));
            detect = true;
        }
    }
    if (detect) {
        const QString found = SerialPortPickerDialog::tryAutoDetect(ranked);
        // When detection finds nothing, the configured value is returned unchanged, even when it
        // is empty or names a missing port.
        if (found.isEmpty()) {
            KLOG_DEBUG("ediabas", "%s: auto-detect returned empty", prefix);
        } else {
            KLOG_DEBUG("ediabas", "%s: auto-detected port='%s'", prefix, qUtf8Printable(found));
            port = found;
        }
    }
    // detected reports whether detection ran, not whether it found a port.
    if (detected)
        *detected = detect;
    return port;
}

QString hintText(const QString &port)
{
    return QStringLiteral("ℹ Auto-detected adapter: %1 was selected based on connected USB serial devices. "
                          "Click Apply to save this change.")
        .arg(port);
}

QString bmwPortName(const QString &port)
{
    // Only the three-letter prefix is replaced, so "com12" becomes "Com12".
    if (port.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return QStringLiteral("Com") + port.mid(3);
    return port;
}

} // namespace ConfigDialogSupport
