#pragma once
// The window snapshot's pixel work. In: the window's client area and the paths formed by
// output/SnapshotPath.h. Out: the grab, the bitmap file, the PNG from the built-in converter or
// from a run of the outside converter, and for each step whether it worked and why not. The order
// of the steps and what the window reports is Form1's.

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QProcess>
#include <QString>
#include <QStringList>

class QWidget;

namespace plovantis {

// A step that writes or starts something: done, or why not (for a message box).
struct SnapshotStep {
    bool ok = false;
    QString error;
};

// The widget's pixels as they are drawn now, hidden children left out.
QPixmap GrabClientArea(QWidget& client);

// Writes the picture as a 24-bit BMP at path, replacing a file of that name. A failed save
// leaves an earlier file intact.
SnapshotStep SaveBitmap(const QPixmap& picture, const QString& path);

// The picture reduced to at most 256 colours: the most frequent colours form the palette and
// every other pixel takes the nearest of them, so flat window colours stay exact.
QImage ReduceTo256Colours(const QImage& picture);

// What nconvert would do without nconvert: reads the BMP, writes it as a PNG of at most 256
// colours at pngPath and deletes the BMP. On failure the BMP stays.
SnapshotStep ConvertBitmapToPng(const QString& bitmapPath, const QString& pngPath);

// The outside converter's program file found on the PATH, or empty when there is none.
QString FindConverter();

// One run of the outside converter, started without waiting for it. The process belongs to
// the run and the run to its parent (the window). It reports exactly once through `ended`
// and then deletes itself.
class ConverterRun : public QObject {
    Q_OBJECT
  public:
    enum class Outcome {
        Converted,   // exited with code 0 and the PNG was written by this run
        NotStarted,  // the program could not be started
        Failed,      // it ran, but no PNG came of it; `error` says why
    };

    // pngPath: where the converter is expected to write; checked when it has finished.
    ConverterRun(QString program, QStringList arguments, QString pngPath, QObject* parent);
    // A converter still running when the window goes is given a few seconds to finish its
    // PNG before it is stopped; nothing is reported any more.
    ~ConverterRun() override;

    // Starts the program with its arguments, without a shell, so every argument arrives as it
    // is (blanks and quotes included). Returns at once.
    void start();

  signals:
    void ended(plovantis::ConverterRun::Outcome outcome, const QString& error);

  private:
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onError(QProcess::ProcessError error);
    void report(Outcome outcome, const QString& error);

    QProcess process_;
    QString pngPath_;
    bool pngExistedBefore_ = false;
    QDateTime pngModifiedBefore_;
    bool reported_ = false;
};

}  // namespace plovantis
