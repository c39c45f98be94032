/*
 * Builds a small form with two line edits, data pause and read time-out, and an Apply button. A
 * click parses both edits into m_settings and emits settingsChanged with the result. The widgets
 * get their object names before connectSlotsByName runs, which is what wires the Apply button to
 * on_pushButton_clicked.
 */
#include "sensorsui/q14point7settingsadjuster.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

Q14Point7SettingsAdjuster::Q14Point7SettingsAdjuster(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Q14Point7SettingsAdjuster"));
    resize(250, 197);
    setWindowTitle(tr("14point7 adjuster"));
    QFont big = font();
    big.setPointSize(12);
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto *pauseLabel = new QLabel(tr("Data pause"), this);
    m_editDataPause = new QLineEdit(this);
    m_editDataPause->setObjectName(QStringLiteral("editDataPause"));
    auto *timeoutLabel = new QLabel(tr("Read timeout"), this);
    m_editReadTimeout = new QLineEdit(this);
    m_editReadTimeout->setObjectName(QStringLiteral("editReadTimeout"));
    for (QWidget *w : {static_cast<QWidget *>(pauseLabel), static_cast<QWidget *>(m_editDataPause),
                       static_cast<QWidget *>(timeoutLabel), static_cast<QWidget *>(m_editReadTimeout)})
        w->setFont(big);
    pauseLabel->setBuddy(m_editDataPause);
    timeoutLabel->setBuddy(m_editReadTimeout);
    form->addRow(pauseLabel, m_editDataPause);
    form->addRow(timeoutLabel, m_editReadTimeout);
    m_apply = new QPushButton(tr("Apply"), this);
    // The name "pushButton" ties this button to on_pushButton_clicked through connectSlotsByName
    // below.
    m_apply->setObjectName(QStringLiteral("pushButton"));
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(m_apply);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch();
    layout->addLayout(row);
    // This must come last: it only connects children that already exist and carry their names.
    QMetaObject::connectSlotsByName(this);
}

void Q14Point7SettingsAdjuster::on_pushButton_clicked()
{
    // Text that is no number counts as 0.
    m_settings.dataPause = m_editDataPause->text().trimmed().toInt(nullptr, 10);
    // Only these two fields are written, and any others in m_settings keep their earlier values.
    // settings() returns the last applied pair, not the current edit text.
    m_settings.readTimeout = m_editReadTimeout->text().trimmed().toInt(nullptr, 10);
    emit settingsChanged(m_settings);
}
