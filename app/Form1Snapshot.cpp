// The window snapshot: the client area without the "B" toggle and the "S" button, saved as a
// BMP in the snapshot folder and turned into a PNG by nconvert or, without it, by ourselves.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include "Dialogs.h"
#include "Form1.h"
#include "QtText.h"
#include "StartupPlaces.h"
#include "output/SnapshotPath.h"
#include "output/qt/Snapshot.h"

namespace plovantis {

QPixmap Form1::grabWithoutToggleAndButton() {
    Check1->hide();
    Command1->hide();
    YieldForRepaint();  // the screen shows the window without them before the copy
    QPixmap picture = GrabClientArea(*centralWidget());
    Check1->show();
    Command1->show();
    return picture;
}

void Form1::TakeSnapshot() {
    // A button hidden by conf.ini means no snapshots at all.
    if (!snapshotEnabled_) return;
    if (m_.CurrentFile.empty()) {
        Text4->setText(QStringLiteral("no input file"));
        return;
    }

    Picture2 = grabWithoutToggleAndButton();

    const std::optional<std::string> bitmap = BitmapPath(m_.ImagePath, m_.CurrentFile);
    if (!bitmap) {
        dialogs_.message(this,
                         QStringLiteral("No snapshot was saved:\n%1\n\nThe capture's file name has "
                                        "no extension, so no bitmap name can be formed from it.")
                             .arg(PathText(m_.CurrentFile)),
                         Latin1(kProgramTitle), MessageIcon::Warning);
        return;
    }
    const QString bitmapPath = PathText(*bitmap);
    // The user's pictures folder may not be there yet (a fresh account, a system without the
    // desktop's folder tools): it is made, as those tools make it.
    const QString pictures = PicturesFolder();
    if (PathText(m_.ImagePath) == QDir::toNativeSeparators(pictures) + QDir::separator()) {
        QDir().mkpath(pictures);
    }
    if (const SnapshotStep saved = SaveBitmap(Picture2, bitmapPath); !saved.ok) {
        reportWriteFailure(QStringLiteral("The snapshot"), bitmapPath, saved.error);
        return;
    }
    Text4->setText(bitmapPath + QStringLiteral(" saved"));

    convertSnapshot(*bitmap);
}

void Form1::convertSnapshot(const std::string& bitmap) {
    const QString bitmapPath = PathText(bitmap);
    const QString pngPath = PathText(PngPath(bitmap));
    const QString converter = FindConverter();
    if (converter.isEmpty()) {
        const SnapshotStep converted = ConvertBitmapToPng(bitmapPath, pngPath);
        if (!converted.ok) {
            reportWriteFailure(
                QStringLiteral("The PNG file"), pngPath,
                converted.error + QStringLiteral("\n\nThe bitmap stays at %1.").arg(bitmapPath));
            return;
        }
        Text4->setText(pngPath + QStringLiteral(" converted and saved"));
        return;
    }

    // The converter runs beside the window; the status line keeps "<bmp> saved" until it has
    // finished and its PNG is there.
    QStringList arguments;
    for (const std::string& argument : ConverterArguments(bitmap)) arguments << PathText(argument);
    auto* run = new ConverterRun(converter, arguments, pngPath, this);
    connect(run, &ConverterRun::ended, this,
            [this, bitmapPath, pngPath](ConverterRun::Outcome outcome, const QString& error) {
                switch (outcome) {
                    case ConverterRun::Outcome::Converted:
                        Text4->setText(pngPath + QStringLiteral(" converted and saved"));
                        return;
                    case ConverterRun::Outcome::NotStarted:
                        // The bitmap stays and the status line keeps "<bmp> saved".
                        dialogs_.message(this, QStringLiteral("nconvert.exe not found"),
                                         QStringLiteral("Error"), MessageIcon::Information);
                        return;
                    case ConverterRun::Outcome::Failed:
                        reportFailedConversion(error, bitmapPath, pngPath);
                        return;
                }
            });
    run->start();
}

void Form1::reportFailedConversion(const QString& reason, const QString& bitmapPath,
                                   const QString& pngPath) {
    QString text = QStringLiteral("The conversion to PNG failed:\n%1\n\n%2").arg(pngPath, reason);
    if (QFileInfo(bitmapPath).isFile()) {
        text += QStringLiteral("\n\nThe bitmap stays at %1.").arg(bitmapPath);
    }
    dialogs_.message(this, text, Latin1(kProgramTitle), MessageIcon::Warning);
}

}  // namespace plovantis
