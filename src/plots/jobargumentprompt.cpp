/*
 * Runs the job argument dialog modally and returns its text only when the user accepts it.
 */
#include "plots/jobargumentprompt.h"
#include "ecuui/jobargumentdialog.h"

std::optional<QString> promptJobArgument(QWidget *parent, const QString &argument)
{
    JobArgumentDialog dialog(parent, argument);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.text();
}
