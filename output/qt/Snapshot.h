#pragma once
// The window snapshot's pixel work: the grab of a widget, the bitmap file, the built-in PNG
// converter and the start of the outside converter. The paths come from output/SnapshotPath.h;
// the order of the steps and what the window reports is Form1's.

#include <QImage>
#include <QPixmap>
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

// Starts program with arguments, detached and without a shell, so every argument arrives as it
// is (blanks and quotes included). Does not wait; a program that cannot be started is an error.
SnapshotStep StartConverter(const QString& program, const QStringList& arguments);

}  // namespace plovantis
