/*
 * Builds the Themes dialog and previews each change on the running application at once: style,
 * palette or Themes menu sheet, font and MDI background. The constructor first records the look in
 * force through loadSettings, then fills the controls. It also starts a ThemeScanner, whose
 * themesReady fills the colour list later. onPreviewChanged takes one of two paths: it keeps a
 * Themes menu sheet through ThemeController, or it clears sheets and sets a palette plus a font
 * rule. OK writes every chosen key in one call built by chosenEntries. Cancel, or destruction
 * without acceptance, runs restoreSavedLook; while it runs, the restoring flag makes
 * onPreviewChanged return early.
 */
#include "themeselectiondialog.h"

#include "app/themecontroller.h"
#include "app/themepalette.h"
#include "app/themescanner.h"
#include "base/appsettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

namespace {

const QString group = QStringLiteral("ui");

// "default" is the program's own Fusion.
void setBaseStyle(const QString &key)
{
    // "default" maps to Fusion. When createStyle gives no style for the key, the current style
    // stays.
    const QString name = key == QLatin1String("default") ? QStringLiteral("fusion") : key;
    if (QStyle *style = qt_themes::createStyle(name))
        QApplication::setStyle(style);
}

void setApplicationFont(const QString &family, int size)
{
    // Only family and point size are set; every other attribute keeps QFont's defaults.
    QFont font(family);
    font.setPointSize(size);
    QApplication::setFont(font);
}

} // namespace

ThemeSelectionDialog::ThemeSelectionDialog(ThemeController *themes, QWidget *parent)
    : QDialog(parent), themeController(themes)
{
    setWindowTitle(tr("Themes"));
    setMinimumSize(480, 520);
    // The saved keys, the current palette and the application sheet are captured before any
    // control exists. The look Cancel restores is therefore the one in force when the dialog
    // opened.
    loadSettings();

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(16, 16, 16, 16);

    styleCombo = new QComboBox(this);
    styleCombo->setObjectName(QStringLiteral("styleCombo"));
    // Row 0 carries "default". Each QStyleFactory key follows with its lower-cased name as data,
    // which is the form setBaseStyle and the settings use.
    styleCombo->addItem(tr("Default (Built-in)"), QStringLiteral("default"));
    for (const QString &key : QStyleFactory::keys())
        styleCombo->addItem(key, key.toLower());
    // Index 0 is already current. findData is exact and case-sensitive, so a saved key with other
    // case, or a style not installed, leaves the built-in entry chosen.
    if (!savedBaseStyle.isEmpty() && savedBaseStyle != QLatin1String("default")) {
        const int index =
            styleCombo->findData(savedBaseStyle, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index > 0)
            styleCombo->setCurrentIndex(index);
    }

    themeList = new QListWidget(this);
    themeList->setObjectName(QStringLiteral("themeList"));
    themeList->setMaximumHeight(160);
    // Row 0 is always the no-theme entry; firstThemeRow, sheetChosen and chosenTheme all count on
    // this order.
    themeList->addItem(tr("(None \u2014 use base style colors)"));
    themeList->setCurrentRow(0);
    // A sheet of the Themes menu in force is what the dialog opens on.
    if (themeController)
        sheetFile = themeController->styleSheetInForce();
    // A sheet in force takes row 1 and becomes the current row, with its file path kept in the
    // item's UserRole data.
    if (!sheetFile.isEmpty()) {
        auto *sheet =
            new QListWidgetItem(tr("%1 (Themes menu)").arg(QFileInfo(sheetFile).completeBaseName()));
        sheet->setData(Qt::UserRole, sheetFile);
        themeList->addItem(sheet);
        themeList->setCurrentItem(sheet);
    }
    // A placeholder row until the scan ends. The list stays disabled, so nothing can be picked
    // before onThemesReady replaces the row.
    themeList->addItem(tr("Loading themes\u2026"));
    themeList->setEnabled(false);
    scanner = new ThemeScanner;
    // Connected before the thread starts, because the scanner may emit as soon as it runs.
    connect(scanner, &ThemeScanner::themesReady, this, &ThemeSelectionDialog::onThemesReady);
    ThemeScanner::startOnThread(scanner);

    fontCombo = new QComboBox(this);
    fontCombo->setObjectName(QStringLiteral("fontCombo"));
    for (const QString &family : QFontDatabase::families()) {
        if (!QFontDatabase::isPrivateFamily(family))
            fontCombo->addItem(family);
    }
    int fontIndex = fontCombo->findText(savedFontFamily, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A saved family that is not installed: the family the application font really uses, so that
    // previewing a colour does not also change the font.
    if (fontIndex < 0)
        fontIndex = fontCombo->findText(QFontInfo(QApplication::font()).family(), Qt::MatchExactly);
    // If neither the saved family nor the family in use is listed, index -1 becomes 0, the first
    // family.
    fontCombo->setCurrentIndex(qMax(0, fontIndex));
    sizeSpin = new QSpinBox(this);
    sizeSpin->setObjectName(QStringLiteral("sizeSpin"));
    // QSpinBox clamps a saved size outside 6–72 pt to the nearest bound.
    sizeSpin->setRange(6, 72);
    sizeSpin->setSuffix(QStringLiteral(" pt"));
    sizeSpin->setValue(savedFontSize);
    auto *fontRow = new QHBoxLayout;
    fontRow->addWidget(fontCombo, 3);
    fontRow->addWidget(sizeSpin, 1);

    mdiBackgroundCheck = new QCheckBox(tr("MdiArea background from theme"), this);
    mdiBackgroundCheck->setObjectName(QStringLiteral("mdiBackgroundCheck"));
    mdiBackgroundCheck->setChecked(savedMdiAreaThemeBg);

    auto *form = new QFormLayout;
    form->setSpacing(8);
    form->addRow(tr("Base Style:"), styleCombo);
    form->addRow(tr("Color Theme:"), themeList);
    form->addRow(tr("Font:"), fontRow);
    form->addRow(QString(), mdiBackgroundCheck);
    layout->addLayout(form);

    auto *previewFrame = new QFrame(this);
    previewFrame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto *previewLayout = new QVBoxLayout(previewFrame);
    previewLayout->setSpacing(8);
    previewLayout->setContentsMargins(12, 12, 12, 12);
    previewLayout->addWidget(new QLabel(tr("Preview:"), previewFrame));
    previewGroup = new QGroupBox(tr("Sample Group"), previewFrame);
    auto *groupLayout = new QVBoxLayout(previewGroup);
    previewLabel = new QLabel(tr("The quick brown fox jumps over the lazy dog."), previewGroup);
    previewLineEdit = new QLineEdit(QStringLiteral("STATUS_DREHZAHL_WERT [rpm]"), previewGroup);
    previewButton = new QPushButton(tr("Push Button"), previewGroup);
    previewCheckBox = new QCheckBox(tr("Check Box"), previewGroup);
    previewCheckBox->setChecked(true);
    auto *row = new QHBoxLayout;
    row->addWidget(previewButton);
    row->addWidget(previewCheckBox);
    row->addStretch();
    groupLayout->addWidget(previewLabel);
    groupLayout->addWidget(previewLineEdit);
    groupLayout->addLayout(row);
    previewLayout->addWidget(previewGroup);
    layout->addWidget(previewFrame, 1);

    // Shown only when OK could not write the choice.
    saveErrorLabel = new QLabel(this);
    saveErrorLabel->setObjectName(QStringLiteral("saveErrorLabel"));
    saveErrorLabel->setWordWrap(true);
    saveErrorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = saveErrorLabel->font();
    bold.setBold(true);
    saveErrorLabel->setFont(bold);
    saveErrorLabel->hide();
    layout->addWidget(saveErrorLabel);

    // The checkable extra button toggles the fuller sheet on the preview group only. It is not
    // part of accept or reject.
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto *extra = new QPushButton(tr("Testing extra"), buttonBox);
    extra->setCheckable(true);
    extra->setObjectName(QStringLiteral("testingExtra"));
    buttonBox->addButton(extra, QDialogButtonBox::ActionRole);
    connect(extra, &QPushButton::clicked, this, &ThemeSelectionDialog::onTestingExtraClicked);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &ThemeSelectionDialog::onOk);
    connect(buttonBox, &QDialogButtonBox::rejected, this, [this] {
        // A choice whose save failed is not kept for a later write either.
        AppSettings::instance().dropPending(chosenEntries());
        restoreSavedLook();
        reject();
    });
    layout->addWidget(buttonBox);

    // The controls are connected only after their starting values are set, so building the dialog
    // previews nothing. After that, each change re-applies the whole look, not just the part
    // changed.
    connect(styleCombo, &QComboBox::currentIndexChanged, this, &ThemeSelectionDialog::onPreviewChanged);
    connect(fontCombo, &QComboBox::currentIndexChanged, this, &ThemeSelectionDialog::onPreviewChanged);
    connect(themeList, &QListWidget::currentRowChanged, this, &ThemeSelectionDialog::onPreviewChanged);
    connect(sizeSpin, &QSpinBox::valueChanged, this, &ThemeSelectionDialog::onPreviewChanged);
    connect(mdiBackgroundCheck, &QCheckBox::toggled, this, &ThemeSelectionDialog::onPreviewChanged);
}

ThemeSelectionDialog::~ThemeSelectionDialog()
{
    // Closing without OK, or deleting the dialog, also puts the old look back. restoring is true
    // only while restoreSavedLook itself runs.
    if (result() != QDialog::Accepted && !restoring)
        restoreSavedLook();
}

void ThemeSelectionDialog::loadSettings()
{
    AppSettings &settings = AppSettings::instance();
    // Defaults for missing keys: base style "default", no colour theme, 9 pt and no MDI background
    // from the theme.
    savedBaseStyle = settings.value(group, QStringLiteral("baseStyle"), QStringLiteral("default")).toString();
    savedColorTheme = settings.value(group, QStringLiteral("colorTheme"), QString()).toString();
    savedFontFamily =
        settings.value(group, QStringLiteral("fontFamily"), QStringLiteral("Segoe UI")).toString();
    savedFontSize = settings.value(group, QStringLiteral("fontSize"), 9).toInt();
    savedMdiAreaThemeBg = settings.value(group, QStringLiteral("mdiAreaThemeBg"), false).toBool();
    // The palette and sheet in use now, not values from the settings. Cancel can then bring back a
    // Themes menu sheet or a dark style that these keys do not describe.
    savedPalette = QApplication::palette();
    savedStyleSheet = qApp->styleSheet();
}

QString ThemeSelectionDialog::fontStyleSheet(const QString &family, int size)
{
    // For example, ("Arial", 10) gives a single rule, QWidget { font-family: "Arial"; font-size:
    // 10pt; }, with surrounding whitespace that the sheet parser ignores.
    return QStringLiteral("\n        QWidget { font-family: \"%1\"; font-size: %2pt; }\n    ")
        .arg(family)
        .arg(size);
}

QString ThemeSelectionDialog::extraStyleSheet(const QString &family, int size)
{
    // Borders name no colour: they take the palette's. Indicators stay the style's own: a sheet rule
    // for them replaces the tick.
    static const char *const rules = R"(
QGroupBox { border: 1px solid; border-radius: 4px; margin-top: 12px; padding-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 10px; padding: 0 6px; font-weight: bold; }
QPushButton { border: 1px solid; border-radius: 3px; padding: 4px 14px; min-height: 20px; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QComboBox, QAbstractSpinBox { border: 1px solid; border-radius: 3px; padding: 3px 6px; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QComboBox:focus { border: 1px solid; }
QTabWidget::pane { border: 1px solid; top: -1px; }
QTabBar::tab { border: 1px solid; border-bottom: none; padding: 5px 14px; margin-right: 2px; border-top-left-radius: 3px; border-top-right-radius: 3px; }
QTabBar::tab:selected { border-bottom: 2px solid; }
QHeaderView::section { border: none; border-right: 1px solid; border-bottom: 1px solid; padding: 4px 8px; font-weight: bold; }
QTableView, QTreeView, QListView { border: 1px solid; }
QMenu { border: 1px solid; }
QMenu::separator { height: 1px; margin: 4px 8px; }
QToolBar { border: none; spacing: 4px; padding: 3px; }
QToolButton { border: 1px solid transparent; border-radius: 3px; padding: 4px 8px; }
QStatusBar { border-top: 1px solid; }
QDockWidget::title { padding: 4px 8px; border-bottom: 1px solid; font-weight: bold; }
QCheckBox, QRadioButton { spacing: 6px; }
QSlider::groove:horizontal { height: 4px; border-radius: 2px; border: 1px solid; }
QSlider::handle:horizontal { width: 12px; margin: -5px 0; border-radius: 6px; }
QProgressBar { border: 1px solid; border-radius: 3px; text-align: center; }
QProgressBar::chunk { border-radius: 2px; }
QScrollBar:vertical { width: 12px; margin: 0; }
QScrollBar::handle:vertical { min-height: 24px; border-radius: 4px; margin: 2px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar:horizontal { height: 12px; margin: 0; }
QScrollBar::handle:horizontal { min-width: 24px; border-radius: 4px; margin: 2px; }
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }
QToolTip { border: 1px solid; padding: 3px; }
QSplitter::handle:horizontal { width: 3px; }
QSplitter::handle:vertical { height: 3px; }
QLabel[heading="true"] { font-weight: bold; }
)";
    // The font rule comes first, then the fixed rules. ("Arial", 11) begins with QWidget {
    // font-family: "Arial"; font-size: 11pt; }.
    return QStringLiteral("QWidget { font-family: \"%1\"; font-size: %2pt; }").arg(family).arg(size) +
           QString::fromLatin1(rules);
}

void ThemeSelectionDialog::onPreviewChanged()
{
    if (restoring)
        return;
    // Marks that the look was changed here, so chosenEntries also writes the Themes menu key.
    previewed = true;
    const QString style = styleCombo->currentData().toString();
    const QString theme = chosenTheme();
    const QString family = fontCombo->currentText();
    const int size = sizeSpin->value();

    // The base style is set on both paths, before the sheet or palette.
    setBaseStyle(style);
    // The Themes menu sheet stays as the menu applies it, with the font chosen here.
    if (sheetChosen() && themeController) {
        setApplicationFont(family, size);
        // If the sheet file cannot be read any more, control falls through to the palette path.
        // chosenTheme is empty for row 1, so that path uses the style's standard palette.
        if (themeController->applyStyleSheetFile(sheetFile)) {
            previewGroup->setStyleSheet(extraStyleOn ? extraStyleSheet(family, size) : QString());
            themeController->setMdiThemeBackground(mdiBackgroundCheck->isChecked());
            themeController->repolishWidgets();
            growToFit();
            return;
        }
    }
    // No sheet while the palette changes: colours a Themes menu sheet gave widgets go with it,
    // and the new palette then reaches every widget.
    qApp->setStyleSheet(QString());
    if (theme.isEmpty())
        QApplication::setPalette(ThemePalette::readable(QApplication::style()->standardPalette()));
    else
        qt_themes::applyTheme(theme, QString());
    // The font goes to the application and also into the application sheet, so widgets the sheet
    // reaches get the chosen font as well.
    setApplicationFont(family, size);
    qApp->setStyleSheet(fontStyleSheet(family, size));
    previewGroup->setStyleSheet(extraStyleOn ? extraStyleSheet(family, size) : QString());
    if (themeController) {
        themeController->setMdiThemeBackground(mdiBackgroundCheck->isChecked());
        themeController->repolishWidgets();
    }
    growToFit();
}

void ThemeSelectionDialog::growToFit()
{
    // A bigger font would cut the form and the preview: the dialog grows, within its screen.
    QSize wanted = size().expandedTo(sizeHint());
    if (const QScreen *screen = this->screen()) {
        // Frame minus geometry is the window decoration. It is subtracted so that the whole
        // window, title bar included, fits the screen's free area.
        const QSize frame = frameGeometry().size() - geometry().size();
        wanted = wanted.boundedTo(screen->availableGeometry().size() - frame);
    }
    if (wanted != size())
        resize(wanted);
}

void ThemeSelectionDialog::onTestingExtraClicked()
{
    // A trial of the fuller sheet on the preview only; the program's look is never touched.
    extraStyleOn = !extraStyleOn;
    // Reads the controls afresh, so the trial sheet carries the font currently previewed.
    previewGroup->setStyleSheet(extraStyleOn ? extraStyleSheet(fontCombo->currentText(), sizeSpin->value())
                                             : QString());
}

void ThemeSelectionDialog::onThemesReady(QMap<QString, qt_themes::Theme> themes)
{
    // Every row from the first theme row on is removed, the loading placeholder included. The
    // "(None" row and the sheet row stay.
    const int first = firstThemeRow();
    while (themeList->count() > first)
        delete themeList->takeItem(first);
    // QMap iterates in key order, so theme names appear sorted.
    for (auto it = themes.cbegin(); it != themes.cend(); ++it)
        themeList->addItem(it.key());
    themeList->setEnabled(true);
    // The saved theme is selected only when no sheet is in force; with a sheet, its row stays
    // current.
    if (savedColorTheme.isEmpty() || !sheetFile.isEmpty())
        return;
    for (int row = first; row < themeList->count(); ++row) {
        if (themeList->item(row)->text() == savedColorTheme) {
            // Selecting with signals blocked keeps this from starting a preview, so the screen
            // keeps the look the dialog opened with.
            const QSignalBlocker block(themeList);
            themeList->setCurrentRow(row);
            break;
        }
    }
}

int ThemeSelectionDialog::firstThemeRow() const
{
    // Row 0 is "(None". With a sheet in force, row 1 is the sheet and themes start at 2; without
    // one, they start at 1.
    return sheetFile.isEmpty() ? 1 : 2;
}

bool ThemeSelectionDialog::sheetChosen() const
{
    // Row 1 means the sheet only when sheetFile is set; otherwise row 1 is the first theme.
    return !sheetFile.isEmpty() && themeList->currentRow() == 1;
}

QString ThemeSelectionDialog::chosenTheme() const
{
    // With a sheet in force, row 2 names the first theme, and rows 0 and 1 give an empty string.
    // onPreviewChanged reads an empty string as the standard palette.
    return themeList->currentRow() >= firstThemeRow() ? themeList->currentItem()->text() : QString();
}

bool ThemeSelectionDialog::saveSettings()
{
    // A single setValues call for all entries, and its result decides whether OK closes the
    // dialog.
    return AppSettings::instance().setValues(chosenEntries());
}

QList<AppSettings::Entry> ThemeSelectionDialog::chosenEntries() const
{
    // With the Themes menu sheet the colour theme stays: the sheet is fitted over its colours.
    const QString theme = sheetChosen() ? savedColorTheme : chosenTheme();
    // Five keys are always written. The Themes menu file joins them only after a preview: the
    // sheet row writes its path and any other row an empty string, so an untouched dialog leaves
    // the saved file as it was.
    QList<AppSettings::Entry> entries{
        {group, QStringLiteral("fontFamily"), fontCombo->currentText()},
        {group, QStringLiteral("fontSize"), sizeSpin->value()},
        {group, QStringLiteral("baseStyle"), styleCombo->currentData().toString()},
        {group, QStringLiteral("colorTheme"), theme},
        {group, QStringLiteral("mdiAreaThemeBg"), mdiBackgroundCheck->isChecked()}};
    // The preview replaced a Themes menu sheet: it is not applied at the next start either.
    if (previewed)
        entries.append({group, ThemeController::savedStyleSheetKey(), sheetChosen() ? sheetFile : QString()});
    // One write of the whole group: never half the old look and half the new.
    return entries;
}

void ThemeSelectionDialog::onOk()
{
    // accept sets the Accepted result, so the destructor leaves the previewed look in place.
    if (saveSettings()) {
        accept();
        return;
    }
    // The look stays previewed; the user may fix the file and press OK again, or cancel.
    saveErrorLabel->setText(tr("Your choice could not be saved to %1: the file cannot be written. "
                               "It applies only until Korvu is closed. Make the file writable and press "
                               "OK again, or press Cancel.")
                                .arg(QDir::toNativeSeparators(AppSettings::instance().fileName())));
    // The dialog is not closed, so the previewed look and all control values stay for a second
    // try.
    saveErrorLabel->show();
}

void ThemeSelectionDialog::restoreSavedLook()
{
    // Set first; it also keeps the destructor from running a restore while this one is under way.
    restoring = true;
    setBaseStyle(savedBaseStyle);
    qApp->setStyleSheet(QString()); // as in the preview: no sheet colours outlive the palette
    // The font before the saved sheet: the preview sheet's font must not outlive it either.
    setApplicationFont(savedFontFamily, savedFontSize);
    // By this point no sheet is in force and the saved font is set. Widgets whose font came from
    // the preview sheet can therefore follow the application font again.
    ThemeController::releaseStyleSheetFonts();
    QApplication::setPalette(savedPalette);
    // The saved sheet goes on last, over the saved palette, the same order the preview uses.
    qApp->setStyleSheet(savedStyleSheet);
    if (themeController) {
        themeController->setMdiThemeBackground(savedMdiAreaThemeBg);
        themeController->repolishWidgets();
    }
    restoring = false;
    // setChecked emits no clicked signal, so onTestingExtraClicked does not flip the flag back.
    extraStyleOn = false;
    previewGroup->setStyleSheet(QString());
    if (auto *extra = findChild<QPushButton *>(QStringLiteral("testingExtra")))
        extra->setChecked(false);
}
