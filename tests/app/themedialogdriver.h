// Drives the Themes dialog as a user does: a colour theme row and a base style, then OK.
#pragma once

#include "app/themeselectiondialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <functional>

namespace ThemeDialogDriver {

// open() shows the dialog modally. theme is a row of its list (empty: the "(None" row at the top),
// style the data of a base style entry. Both are changed away and back first, so that the choice
// is previewed also when the dialog opened on it. True when the dialog took the choice with OK; a
// dialog that lacks the row or the style is cancelled.
inline bool choose(QObject *context, const std::function<void()> &open, const QString &theme,
                   const QString &style)
{
    bool chosen = false;
    QTimer::singleShot(0, context, [&] {
        auto *dialog = qobject_cast<ThemeSelectionDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        auto close = qScopeGuard([dialog] { dialog->reject(); }); // never left open
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("themeList"));
        auto *styles = dialog->findChild<QComboBox *>(QStringLiteral("styleCombo"));
        if (!list || !styles || !QTest::qWaitFor([list] { return list->isEnabled(); }, 20000))
            return;
        const QList<QListWidgetItem *> rows = list->findItems(theme, Qt::MatchExactly);
        const int styleRow = styles->findData(style);
        if ((!theme.isEmpty() && rows.isEmpty()) || styleRow < 0 || list->count() < 2)
            return;
        const int themeRow = theme.isEmpty() ? 0 : list->row(rows.first());
        styles->setCurrentIndex((styleRow + 1) % styles->count());
        list->setCurrentRow(themeRow == 0 ? 1 : 0);
        styles->setCurrentIndex(styleRow);
        list->setCurrentRow(themeRow);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        chosen = dialog->result() == QDialog::Accepted;
        if (chosen)
            close.dismiss();
    });
    open();
    return chosen;
}

} // namespace ThemeDialogDriver
