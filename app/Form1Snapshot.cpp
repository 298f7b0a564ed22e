// The window snapshot: the client area without the "B" toggle and the "S" button, saved as a
// BMP beside nothing else and turned into a PNG by nconvert or, without it, by ourselves.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <functional>

#include "Dialogs.h"
#include "Form1.h"
#include "QtText.h"
#include "output/SnapshotPath.h"
#include "output/qt/Snapshot.h"

namespace plovantis {

void Form1::TakeSnapshot() {
    // A button hidden by conf.ini means no snapshots at all.
    if (!snapshotEnabled_) return;
    if (m_.CurrentFile.empty()) {
        Text4->setText(QStringLiteral("no input file"));
        return;
    }

    std::string bitmapBytes;
    std::function<void()> reportFailure;  // set when no bitmap was saved; runs once the
                                          // controls show again
    {
        Check1->hide();
        Command1->hide();
        const auto showControlsAgain = qScopeGuard([this] {
            Check1->show();
            Command1->show();
        });
        YieldForRepaint();
        Picture2 = GrabClientArea(*centralWidget());

        if (const std::optional<std::string> path = BitmapPath(m_.ImagePath, m_.CurrentFile)) {
            bitmapBytes = *path;
            const QString bitmapPath = PathText(bitmapBytes);
            const SnapshotStep saved = SaveBitmap(Picture2, bitmapPath);
            if (saved.ok) {
                Text4->setText(bitmapPath + QStringLiteral(" saved"));
            } else {
                reportFailure = [this, bitmapPath, reason = saved.error] {
                    reportWriteFailure(QStringLiteral("The snapshot"), bitmapPath, reason);
                };
            }
        } else {
            reportFailure = [this, capture = PathText(m_.CurrentFile)] {
                dialogs_.message(this,
                                 QStringLiteral("No snapshot was saved:\n%1\n\nThe capture's file "
                                                "name has no extension, so no bitmap name can be "
                                                "formed from it.")
                                     .arg(capture),
                                 Latin1(kProgramTitle), MessageIcon::Warning);
            };
        }
    }
    if (reportFailure) {
        reportFailure();
        return;
    }

    const QString bitmapPath = PathText(bitmapBytes);
    const QString pngPath = PathText(PngPath(bitmapBytes));
    if (const QString converter = FindConverter(); !converter.isEmpty()) {
        QStringList arguments;
        for (const std::string& argument : ConverterArguments(bitmapBytes))
            arguments << PathText(argument);
        if (!StartConverter(converter, arguments).ok) {
            // The bitmap stays and the status line keeps "<bmp> saved".
            dialogs_.message(this, QStringLiteral("nconvert.exe not found"),
                             QStringLiteral("Error"), MessageIcon::Information);
            return;
        }
    } else {
        const SnapshotStep converted = ConvertBitmapToPng(bitmapPath, pngPath);
        if (!converted.ok) {
            reportWriteFailure(
                QStringLiteral("The PNG file"), pngPath,
                converted.error + QStringLiteral("\n\nThe bitmap stays at %1.").arg(bitmapPath));
            return;
        }
    }
    Text4->setText(pngPath + QStringLiteral(" converted and saved"));
}

}  // namespace plovantis
