#pragma once
#include <QDialog>

class QDialogButtonBox;
class QFontComboBox;
class QLabel;
class QSpinBox;

// Chooses a font family and size with a sample; the caller applies the choice.
class FontSelectionDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FontSelectionDialog(QWidget *parent = nullptr);

    QString selectedFamily() const;
    int selectedSize() const;
    QLabel *preview() const { return previewLabel; }

public slots:
    void updatePreview();

private:
    QFontComboBox *fontCombo = nullptr;
    QSpinBox *sizeSpin = nullptr;
    QLabel *previewLabel = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
};
