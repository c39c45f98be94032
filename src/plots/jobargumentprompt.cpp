#include "plots/jobargumentprompt.h"

#include <QInputDialog>

std::optional<QString> promptJobArgument(QWidget *parent, const QString &argument)
{
    bool ok = false;
    const QString text = QInputDialog::getText(parent, QObject::tr("Job parameters"),
                                               QObject::tr("Argument:"), QLineEdit::Normal, argument, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}
