#pragma once
#include <QMessageBox>
#include <QString>

#include <functional>

class QLabel;
class QWidget;

// What the two EDIABAS configuration dialogs share: message boxes (replaceable in tests), the
// labels they style alike, and the choice of the port to propose.
namespace ConfigDialogSupport {

using MessageHandler = std::function<void(QMessageBox::Icon icon, const QString &title, const QString &text)>;
// Replaces the message boxes (tests); an empty handler restores them.
void setMessageHandler(const MessageHandler &handler);
void showMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text);
// A question with two buttons; true when the first (yes) was chosen.
using QuestionHandler = std::function<bool(const QString &title, const QString &text)>;
void setQuestionHandler(const QuestionHandler &handler);
bool ask(QWidget *parent, const QString &title, const QString &text,
         QMessageBox::StandardButton yes = QMessageBox::Yes, QMessageBox::StandardButton no = QMessageBox::No);

QLabel *pathLabel(QWidget *parent);
QLabel *hintLabel(QWidget *parent);
QLabel *noteLabel(const QString &text, QWidget *parent);

// The configured port when the machine has it (in the file's spelling), otherwise the one clear
// adapter, or empty. detected tells whether the detection ran. logPrefix names the caller in the log.
QString proposePort(const QString &configured, const QString &logPrefix, bool *detected);
QString hintText(const QString &port);
// "COM7" -> "Com7", the spelling EDIABAS's obd.ini uses; other names unchanged.
QString bmwPortName(const QString &port);

} // namespace ConfigDialogSupport
