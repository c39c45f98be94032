/*
 * Lets the user pick a font family and point size, both seeded from the "ui" group of AppSettings,
 * and shows sample text in that font. Every change of the combo or the spin box rebuilds the
 * preview through updatePreview. The dialog writes nothing back, so the caller reads
 * selectedFamily and selectedSize after accept.
 */
#include "fontselectiondialog.h"

#include "base/appsettings.h"

#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

FontSelectionDialog::FontSelectionDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("Font Selection"));
    setMinimumWidth(380);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(16, 16, 16, 16);

    AppSettings &settings = AppSettings::instance();
    fontCombo = new QFontComboBox(this);
    // Only scalable fonts are listed, so any size in the spin box's range can be drawn.
    fontCombo->setFontFilters(QFontComboBox::ScalableFonts);
    fontCombo->setCurrentFont(
        QFont(settings.value(QStringLiteral("ui"), QStringLiteral("fontFamily"), QStringLiteral("Segoe UI"))
                  .toString()));
    sizeSpin = new QSpinBox(this);
    sizeSpin->setObjectName(QStringLiteral("sizeSpin"));
    // A stored size outside 6 to 72 is clamped by the spin box when it is set below.
    sizeSpin->setRange(6, 72);
    sizeSpin->setSuffix(QStringLiteral(" pt"));
    sizeSpin->setValue(settings.value(QStringLiteral("ui"), QStringLiteral("fontSize"), 9).toInt());

    auto *form = new QFormLayout;
    form->setSpacing(8);
    form->addRow(tr("Font:"), fontCombo);
    form->addRow(tr("Size:"), sizeSpin);
    layout->addLayout(form);

    layout->addWidget(new QLabel(tr("Preview:"), this));
    previewLabel = new QLabel(this);
    previewLabel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    previewLabel->setMinimumHeight(80);
    previewLabel->setWordWrap(true);
    previewLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    previewLabel->setMargin(8);
    layout->addWidget(previewLabel);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this);
    QPushButton *apply = buttonBox->button(QDialogButtonBox::Apply);
    apply->setText(tr("Apply"));
    apply->setDefault(true);
    // The button box does not turn a button with the apply role into accepted, so this click is
    // wired to accept directly.
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttonBox);

    connect(fontCombo, &QFontComboBox::currentFontChanged, this, &FontSelectionDialog::updatePreview);
    connect(sizeSpin, &QSpinBox::valueChanged, this, &FontSelectionDialog::updatePreview);
    // Called once so the preview shows the stored choice before any change.
    updatePreview();
}

QString FontSelectionDialog::selectedFamily() const
{
    return fontCombo->currentFont().family();
}

int FontSelectionDialog::selectedSize() const
{
    return sizeSpin->value();
}

void FontSelectionDialog::updatePreview()
{
    // Built from the current widget values, so the preview always matches what the caller will
    // read.
    QFont font(selectedFamily());
    font.setPointSize(selectedSize());
    previewLabel->setFont(font);
    // The sample mixes prose, digits, brackets and rows of names, units and numbers, so the choice
    // can be judged on each kind of text.
    previewLabel->setText(tr("The quick brown fox jumps over the lazy dog.\n"
                             "1234567890 +-*/= []{}()<>\n"
                             "STATUS_DREHZAHL_WERT [rpm]  6500.00\n"
                             "STATUS_LAMBDA_WERT [\u03bb]      1.023"));
}
