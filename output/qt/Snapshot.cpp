#include "output/qt/Snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QWidget>
#include <algorithm>
#include <utility>
#include <vector>

#include "output/SnapshotPath.h"

namespace plovantis {

namespace {
QString Native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Names the usual reasons a file cannot be created before trying, because the error texts of
// a failed open do not say which folder is meant. Empty when the folder looks fine.
QString FolderProblem(const QString& path) {
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.exists()) {
        return QStringLiteral("The folder %1 does not exist.").arg(Native(folder.filePath()));
    }
    if (!folder.isDir()) {
        return QStringLiteral("%1 is a file, not a folder.").arg(Native(folder.filePath()));
    }
    if (!folder.isWritable()) {
        return QStringLiteral("The folder %1 cannot be written.").arg(Native(folder.filePath()));
    }
    return {};
}

// Writes image in format at path through a temporary file, so a failure keeps an earlier file.
SnapshotStep WriteImage(const QImage& image, const QString& path, const char* format) {
    if (QString problem = FolderProblem(path); !problem.isEmpty()) return {false, problem};
    QSaveFile file(path);
    // Where the folder allows no temporary file but the old file may be overwritten.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) return {false, file.errorString()};
    QImageWriter writer(&file, format);
    if (!writer.write(image)) {
        file.cancelWriting();
        return {false, writer.errorString()};
    }
    if (!file.commit()) return {false, file.errorString()};
    return {true, {}};
}
}  // namespace

QPixmap GrabClientArea(QWidget& client) {
    return client.grab();
}

SnapshotStep SaveBitmap(const QPixmap& picture, const QString& path) {
    if (picture.isNull()) return {false, QStringLiteral("There is no picture to save.")};
    // RGB32 has no alpha channel, so the writer makes a plain 24-bit bitmap.
    return WriteImage(picture.toImage().convertToFormat(QImage::Format_RGB32), path, "bmp");
}

QImage ReduceTo256Colours(const QImage& picture) {
    if (picture.isNull()) return {};
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, qsizetype> counts;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) ++counts[line[x]];
    }
    std::vector<std::pair<QRgb, qsizetype>> byFrequency(counts.constKeyValueBegin(),
                                                        counts.constKeyValueEnd());
    // Most frequent first; the colour value breaks ties so the palette does not depend on
    // the hash order.
    std::sort(byFrequency.begin(), byFrequency.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    constexpr std::size_t kMaxColours = 256;
    QList<QRgb> palette;
    for (std::size_t i = 0; i < byFrequency.size() && i < kMaxColours; ++i) {
        palette.append(byFrequency[i].first);
    }
    // With a palette given, Qt maps each pixel to its nearest palette entry.
    return rgb.convertToFormat(QImage::Format_Indexed8, palette, Qt::ThresholdDither);
}

SnapshotStep ConvertBitmapToPng(const QString& bitmapPath, const QString& pngPath) {
    QImageReader reader(bitmapPath, "bmp");
    const QImage bitmap = reader.read();
    if (bitmap.isNull()) {
        return {false, QStringLiteral("The bitmap %1 could not be read: %2")
                           .arg(Native(bitmapPath), reader.errorString())};
    }
    SnapshotStep written = WriteImage(ReduceTo256Colours(bitmap), pngPath, "png");
    if (!written.ok) return written;
    QFile bitmapFile(bitmapPath);
    if (!bitmapFile.remove()) {
        return {false, QStringLiteral("The PNG file was written, but the bitmap %1 could not be "
                                      "deleted: %2")
                           .arg(Native(bitmapPath), bitmapFile.errorString())};
    }
    return {true, {}};
}

QString FindConverter() {
    return QStandardPaths::findExecutable(QString::fromLatin1(
        kConverterProgram.data(), static_cast<qsizetype>(kConverterProgram.size())));
}

ConverterRun::ConverterRun(QString program, QStringList arguments, QString pngPath, QObject* parent)
    : QObject(parent), pngPath_(std::move(pngPath)) {
    process_.setProgram(program);
    process_.setArguments(arguments);
    // nconvert is asked to be quiet; whatever it says anyway is not read.
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    connect(&process_, &QProcess::finished, this, &ConverterRun::onFinished);
    connect(&process_, &QProcess::errorOccurred, this, &ConverterRun::onError);
}

ConverterRun::~ConverterRun() {
    disconnect(&process_, nullptr, this, nullptr);
    if (process_.state() == QProcess::NotRunning) return;
    constexpr int kFinishOnCloseMs = 10000;
    process_.waitForFinished(kFinishOnCloseMs);
}

void ConverterRun::start() {
    // A PNG of that name from an earlier snapshot must not pass for this run's.
    const QFileInfo png(pngPath_);
    pngExistedBefore_ = png.exists();
    if (pngExistedBefore_) pngModifiedBefore_ = png.lastModified();
    process_.start();
}

void ConverterRun::onError(QProcess::ProcessError error) {
    // A crash is followed by finished(), which reports it.
    if (error == QProcess::FailedToStart) report(Outcome::NotStarted, process_.errorString());
}

void ConverterRun::onFinished(int exitCode, QProcess::ExitStatus status) {
    const QString name = QFileInfo(process_.program()).fileName();
    if (status == QProcess::CrashExit) {
        report(Outcome::Failed,
               QStringLiteral("%1 stopped abnormally: %2").arg(name, process_.errorString()));
        return;
    }
    if (exitCode != 0) {
        report(Outcome::Failed,
               QStringLiteral("%1 ended with exit code %2.").arg(name).arg(exitCode));
        return;
    }
    const QFileInfo png(pngPath_);
    const bool written =
        png.isFile() && (!pngExistedBefore_ || png.lastModified() != pngModifiedBefore_);
    if (!written) {
        report(Outcome::Failed, QStringLiteral("%1 ended without writing it.").arg(name));
        return;
    }
    report(Outcome::Converted, {});
}

void ConverterRun::report(Outcome outcome, const QString& error) {
    if (reported_) return;
    reported_ = true;
    emit ended(outcome, error);
    deleteLater();
}

}  // namespace plovantis
