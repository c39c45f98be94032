/*
 * Builds the About box: it fills the name and build labels when those values are non-empty, links
 * the crash-dump folder, shows a donation QR code only when an address is set, and runs an update
 * check on request. The check creates a VersionChecker parented to the dialog, and whichever of
 * its three outcome signals arrives both schedules its deletion and reaches one outcome slot. Each
 * outcome slot re-enables the button and shows a message box that deletes itself on close. Every
 * web address opened from here must first pass isOpenableDownload.
 */
#include "aboutdialog.h"
#include "app/folderopener.h"
#include "ui_aboutdialog.h"

#include "app/startup.h"
#include "app/versionchecker.h"
#include "platform/crashhandler.h"

#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <qrcodegen.hpp>

const char *const AboutDialog::donationAddress = "";

namespace {

// The QR code of text, black modules on white with a four-module quiet zone, scaled to fit side.
QPixmap qrPicture(const QString &text, int side)
{
    const qrcodegen::QrCode code =
        qrcodegen::QrCode::encodeText(text.toUtf8().constData(), qrcodegen::QrCode::Ecc::MEDIUM);
    // The quiet zone adds four modules on each side, so a 21-module code becomes 29 modules
    // across.
    const int modules = code.getSize() + 8;
    // Integer scaling keeps modules sharp: for side 120 and 29 modules the scale is 4, giving a
    // 116-pixel square. A code wider than side still draws at scale 1, so the picture can exceed
    // side.
    const int scale = qMax(1, side / modules);
    QPixmap picture(modules * scale, modules * scale);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    for (int y = 0; y < code.getSize(); ++y)
        for (int x = 0; x < code.getSize(); ++x)
            if (code.getModule(x, y))
                painter.fillRect((x + 4) * scale, (y + 4) * scale, scale, scale, Qt::black);
    return picture;
}

} // namespace

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent), ui(new Ui::AboutDialog)
{
    ui->setupUi(this);
    // An empty name or version leaves the text from the form in place.
    if (!QString::fromLatin1(Startup::displayName).isEmpty())
        ui->lblAppName->setText(QString::fromLatin1(Startup::displayName));
    if (!VersionChecker::currentVersion().isEmpty())
        ui->lblVersion->setText(QStringLiteral("build %1").arg(VersionChecker::currentVersion()));

    // The folder is kept in a member because the link handler opens this path, not the link's
    // href.
    m_crashFolder = CrashHandler::crashFolder();
    // The path stays readable beside the link: where no file manager opens, the user goes there by hand.
    ui->lblCrashes->setText(QStringLiteral("<a href=\"%1\">%2</a><br><span style=\"text-decoration: none;\">%3</span>")
                                .arg(QUrl::fromLocalFile(m_crashFolder).toString(QUrl::FullyEncoded),
                                     tr("Crash dumps"),
                                     QDir::toNativeSeparators(m_crashFolder).toHtmlEscaped()));
    ui->lblCrashes->setToolTip(m_crashFolder);

    const QString donation = QString::fromLatin1(donationAddress);
    ui->donateFrame->setVisible(!donation.isEmpty());
    // With the frame hidden, the height is recomputed from the size hints and the current width is
    // kept.
    if (!donation.isEmpty())
        ui->lblDonateQr->setPixmap(qrPicture(donation, 120));
    else
        resize(width(), qMax(minimumSizeHint().height(), sizeHint().height()));

    // Both OK and Cancel just close the dialog.
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::close);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::close);
    connect(ui->btnCheckUpdate, &QPushButton::clicked, this, &AboutDialog::onCheckForUpdates);
}

AboutDialog::~AboutDialog()
{
    delete ui;
}

bool AboutDialog::isOpenableDownload(const QUrl &url)
{
    // All three tests must hold, so a file: URL fails on its scheme and an https URL without a
    // host also fails.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

void AboutDialog::on_pushButton_clicked()
{
    // The donation address is opened only if it is itself an https address with a host; otherwise
    // the click does nothing.
    const QUrl page(QString::fromLatin1(donationAddress));
    if (isOpenableDownload(page))
        QDesktopServices::openUrl(page);
}

void AboutDialog::on_lblCrashes_linkActivated(const QString &link)
{
    // Any link in the label leads to the stored crash folder.
    Q_UNUSED(link);
    FolderOpener::open(this, m_crashFolder, tr("Crash dumps"));
}

void AboutDialog::onCheckForUpdates()
{
    // The button stays disabled until an outcome slot calls resetCheckButton, so a second check
    // cannot start while one is running.
    ui->btnCheckUpdate->setEnabled(false);
    ui->btnCheckUpdate->setText(QStringLiteral("Checking…"));
    auto *checker = new VersionChecker(this);
    connect(checker, &VersionChecker::updateAvailable, this, &AboutDialog::onUpdateAvailable);
    connect(checker, &VersionChecker::noUpdate, this, &AboutDialog::onNoUpdate);
    connect(checker, &VersionChecker::checkFailed, this, &AboutDialog::onCheckFailed);
    // Whichever outcome signal arrives also schedules the checker's deletion; if none ever
    // arrives, the dialog frees it as its parent.
    connect(checker, &VersionChecker::updateAvailable, checker, &QObject::deleteLater);
    connect(checker, &VersionChecker::noUpdate, checker, &QObject::deleteLater);
    connect(checker, &VersionChecker::checkFailed, checker, &QObject::deleteLater);
    checker->check();
}

void AboutDialog::resetCheckButton()
{
    ui->btnCheckUpdate->setEnabled(true);
    ui->btnCheckUpdate->setText(QStringLiteral("Check for Updates"));
}

// The outcome boxes open without a nested event loop and delete themselves when closed.
void AboutDialog::onUpdateAvailable(const QString &newVersion, const QString &downloadUrl,
                                    const QStringList &changelog)
{
    resetCheckButton();
    QString text = QStringLiteral("A new version of Korvu is available.\n\nInstalled: %1\nLatest: %2")
                       .arg(VersionChecker::currentVersion(), newVersion);
    // Changelog lines become bullets: {"a", "b"} appends "What's new:" followed by "• a" and "• b"
    // on separate lines.
    if (!changelog.isEmpty())
        text += QStringLiteral("\n\nWhat's new:\n• ") + changelog.join(QStringLiteral("\n• "));
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Update Available"), text,
                                QMessageBox::Close, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *download = box->addButton(QStringLiteral("Download"), QMessageBox::AcceptRole);
    // Comparing against the captured button tells Download apart from Close; Close, or an empty
    // address, does nothing.
    connect(box, &QMessageBox::buttonClicked, this, [this, download, downloadUrl](QAbstractButton *button) {
        if (button != download || downloadUrl.isEmpty())
            return;
        // The address is trimmed before the https test; a refused one is quoted in the warning,
        // cut to its first 200 characters.
        const QUrl url(downloadUrl.trimmed());
        if (isOpenableDownload(url)) {
            QDesktopServices::openUrl(url);
            return;
        }
        auto *refused = new QMessageBox(QMessageBox::Warning, QStringLiteral("Download"),
                                        tr("The download address \"%1\" is not an https address and is "
                                           "not opened.")
                                            .arg(downloadUrl.left(200)),
                                        QMessageBox::Close, this);
        refused->setAttribute(Qt::WA_DeleteOnClose);
        refused->open();
    });
    box->open();
}

void AboutDialog::onNoUpdate(const QString &currentVersion)
{
    resetCheckButton();
    auto *box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("Up to Date"),
                        QStringLiteral("You are running the latest version (%1).").arg(currentVersion),
                        QMessageBox::Close, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void AboutDialog::onCheckFailed(const QString &reason)
{
    resetCheckButton();
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Update Check Failed"), reason,
                                QMessageBox::Close, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
