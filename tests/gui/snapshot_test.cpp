// The window snapshot: what lands in the snapshot folder, what the status line claims, the
// controls left out of the picture, the outside converter's arguments and the failures.
#include "output/qt/Snapshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "WindowFixture.h"

using namespace plovantis;
using plovantis::test::TempDir;
using plovantis::test::WindowTest;

namespace fs = std::filesystem;

namespace {

// Builds the QString form of a path, so the expected status texts and messages are spelled the
// same way the window writes them.
QString Text(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Lists only the direct entries of folder, without recursing. Comparing the whole set shows both
// what was written and that no leftover bitmap or extra file remains.
std::set<std::string> FileNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Pixels are first normalised to RGB32, so an indexed PNG read back from disk and a true-colour
// grab are counted alike. Every pixel of every row is visited.
int DistinctColours(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) colours.insert(rgb.pixel(x, y));
    }
    return static_cast<int>(colours.size());
}

// Normalises any format, including an indexed PNG, to RGB32 so that QImage equality compares pixel
// values rather than formats.
QImage Rgb(const QImage& image) {
    return image.convertToFormat(QImage::Format_RGB32);
}

// Sets PATH for one test and puts the old one back.
class ScopedPath {
  public:
    // Saves PATH before overwriting it, and the destructor writes the saved bytes back. Copying is
    // deleted so that no second object can restore PATH out of order.
    explicit ScopedPath(const QByteArray& path) : old_(qgetenv("PATH")) { qputenv("PATH", path); }
    ~ScopedPath() { qputenv("PATH", old_); }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

  private:
    QByteArray old_;
};

// An executable file named nconvert in folder, with the given script text.
void WriteProgram(const fs::path& folder, const std::string& script) {
    // The script is written in binary mode so its newline bytes reach disk unchanged. The mode
    // bits then make it executable for owner, group and others, which a lookup on PATH needs.
    const fs::path program = folder / "nconvert";
    std::ofstream(program, std::ios::binary) << script;
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
}

// Each test gets fresh temporary folders from the fields below. SetUp runs the base fixture's
// SetUp first, then creates the snapshot folder that shownWindow points ImagePath at.
class SnapshotTest : public WindowTest {
  protected:
    // The window on the (offscreen) screen with a capture "loaded" and the snapshot folder set.
    Form1& shownWindow(const std::string& capture = "/caps/pass1.kss") {
        Form1& w = window();
        state->CurrentFile = capture;
        // Appending an empty component leaves a trailing separator, so ImagePath is the folder
        // plus separator. The expected files are then that folder plus the capture's base name.
        state->ImagePath = (shots / "").string();
        w.show();
        // One pass of the event loop lets the shown window lay out and paint, so the central
        // widget has its final size before any picture is compared with it.
        QApplication::processEvents();
        return w;
    }
    // Maps the control's top-left corner into central-widget coordinates, which gives the
    // rectangle the control covers in a picture of the client area.
    QRect placeInClient(QWidget* control) {
        return QRect(control->mapTo(window().centralWidget(), QPoint(0, 0)), control->size());
    }
    // The pictures leave these two controls out, yet after every snapshot attempt both must be
    // visible again.
    void expectControlsShown() {
        EXPECT_FALSE(window().Check1->isHidden());
        EXPECT_FALSE(window().Command1->isHidden());
    }
    // Runs the event loop until the window's converter runs have reported and gone.
    bool conversionEnded() {
        // Polls for up to 20 seconds. Each pass processes events for at most 20 ms, then deletes
        // objects queued for deferred deletion, so a finished run that scheduled its own removal
        // is really gone from the window's children. A timeout returns false, and the callers'
        // ASSERT then stops the test.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (window().findChildren<ConverterRun*>().isEmpty()) return true;
            QThread::msleep(5);
        }
        return false;
    }

    // shotDir holds the snapshot folder and any other entries a test makes. binDir holds a fake
    // converter, or stays empty so that PATH finds none.
    TempDir shotDir;
    TempDir binDir;
    // A folder with "bmp" in its name: only the file's extension may become "png".
    fs::path shots = shotDir.path() / "bmpshots";
    void SetUp() override {
        WindowTest::SetUp();
        fs::create_directory(shots);
    }
};

// A PATH that holds no nconvert, so the built-in converter runs.
QByteArray PathWithoutConverter(const TempDir& emptyFolder) {
    // The PATH consists of this one empty folder alone, so the lookup fails whatever the real PATH
    // held.
    return QFile::encodeName(Text(emptyFolder.path()));
}

TEST_F(SnapshotTest, BuiltInConverterLeavesAPngOfTheClientAreaWithoutTheTwoControls) {
    // ScopedPath is declared first, so it is destroyed last and PATH is restored only after every
    // other local of the test is gone.
    ScopedPath path(PathWithoutConverter(binDir));
    Form1& w = shownWindow();
    // A known text set beforehand proves that the status line was really rewritten.
    w.Text4->setText(QStringLiteral("before"));

    w.TakeSnapshot();

    const QString png = Text(shots / "pass1.png");
    // Only the PNG is left, so the bitmap it was made from must have been removed.
    EXPECT_EQ(FileNames(shots), (std::set<std::string>{"pass1.png"}));
    EXPECT_EQ(w.Text4->text(), png + " converted and saved");
    EXPECT_TRUE(dialogs.messages.empty());
    expectControlsShown();

    const QImage picture(png);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), w.centralWidget()->size());
    // At most 256 colours means the picture went through the colour reduction.
    EXPECT_LE(DistinctColours(picture), 256);
    // Picture2 keeps the full-colour grab, so it can be compared directly with live grabs of the
    // widget.
    EXPECT_EQ(w.Picture2.size(), w.centralWidget()->size());

    // Each control's rectangle is grabbed from the live widget twice, once with the control shown
    // and once hidden. The snapshot must equal the hidden grab and differ from the shown one, so
    // the control was really left out.
    for (QWidget* control : {static_cast<QWidget*>(w.Check1), static_cast<QWidget*>(w.Command1)}) {
        SCOPED_TRACE(control->metaObject()->className());
        const QRect place = placeInClient(control);
        const QImage withControl = Rgb(w.centralWidget()->grab(place).toImage());
        control->hide();
        const QImage withoutControl = Rgb(w.centralWidget()->grab(place).toImage());
        control->show();
        const QImage shot = Rgb(w.Picture2.toImage()).copy(place);
        EXPECT_NE(shot, withControl);
        EXPECT_EQ(shot, withoutControl);
        // The window's flat colours survive the reduction to 256 colours.
        EXPECT_EQ(Rgb(picture).copy(place), withoutControl);
    }
}

TEST_F(SnapshotTest, FailedBuiltInConversionKeepsTheBitmapAndSaysWhy) {
    ScopedPath path(PathWithoutConverter(binDir));
    // With a folder at the PNG's name, writing the PNG fails while writing the bitmap still
    // succeeds.
    fs::create_directory(shots / "pass1.png");  // a folder where the PNG should go
    Form1& w = shownWindow();

    w.TakeSnapshot();

    const QString bmp = Text(shots / "pass1.bmp");
    EXPECT_TRUE(fs::is_regular_file(shots / "pass1.bmp"));
    EXPECT_EQ(w.Text4->text(), bmp + " saved");
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.contains(Text(shots / "pass1.png")));
    EXPECT_TRUE(dialogs.messages[0].text.contains(bmp));
    expectControlsShown();
}

TEST_F(SnapshotTest, NconvertOnThePathGetsTheBitmapPathAsOneArgument) {
    // The script writes each argument on its own line. A bitmap path split at its blanks would
    // therefore show up as extra lines.
    const fs::path record = binDir.path() / "arguments.txt";
    // Records its arguments, then writes the PNG and deletes the bitmap as nconvert -D does.
    WriteProgram(binDir.path(), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                    record.string() +
                                    "'\nb=\"$7\"; cp \"$b\" \"${b%.bmp}.png\" && rm \"$b\"\n");
    // The fake's folder goes before the inherited PATH, so it is found first while sh, cp and rm
    // stay reachable.
    ScopedPath path(QFile::encodeName(Text(binDir.path())) + QDir::listSeparator().toLatin1() +
                    qgetenv("PATH"));
    // The blanks and single quotes in the folder and capture names check that the path is passed
    // without shell splitting or quoting.
    shots = shotDir.path() / "shots with 'blanks'";
    fs::create_directory(shots);
    Form1& w = shownWindow("/caps/pass 1.kss");

    w.TakeSnapshot();

    const std::string bmp = (shots / "pass 1.bmp").string();
    // Started, not finished: no claim yet.
    EXPECT_EQ(w.Text4->text(), QString::fromStdString(bmp) + " saved");
    expectControlsShown();
    ASSERT_TRUE(conversionEnded());
    EXPECT_EQ(w.Text4->text(), Text(shots / "pass 1.png") + " converted and saved");
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(FileNames(shots), (std::set<std::string>{"pass 1.png"}));

    std::ifstream in(record);
    std::vector<std::string> arguments;
    for (std::string line; std::getline(in, line);) arguments.push_back(line);
    // The bitmap is the seventh argument, which is why every script here reads $7.
    EXPECT_EQ(arguments,
              (std::vector<std::string>{"-out", "png", "-colors", "256", "-quiet", "-D", bmp}));
}

// How a started nconvert ends, and what the window then says.
struct ConverterEnd {
    const char* name;
    // Shell text written as the converter, so each case decides exactly how the run ends.
    const char* script;
    bool stalePng;       // a PNG of that name from an earlier snapshot lies in the folder
    const char* reason;  // part of the failure message; nullptr: converted
};

// Cases with a reason expect the bitmap kept and one warning naming it. The stale-PNG cases check
// that an older file of the PNG's name is not taken as proof of success.
const ConverterEnd kConverterEnds[] = {
    {"writes the PNG and exits 0",
     "#!/bin/sh\nb=\"$7\"; cp \"$b\" \"${b%.bmp}.png\" && rm \"$b\"\n", false, nullptr},
    {"writes the PNG over an older one", "#!/bin/sh\nb=\"$7\"; cp \"$b\" \"${b%.bmp}.png\"\n", true,
     nullptr},
    {"exits 1", "#!/bin/sh\nexit 1\n", false, "exit code 1"},
    {"exits 0 without a PNG", "#!/bin/sh\nexit 0\n", false, "without writing it"},
    {"exits 0 and leaves an older PNG alone", "#!/bin/sh\nexit 0\n", true, "without writing it"},
    {"killed by a signal", "#!/bin/sh\nkill -KILL $$\n", false, "stopped abnormally"},
};

TEST_F(SnapshotTest, ConvertedAndSavedOnlyWhenNconvertHasWrittenThePng) {
    for (const ConverterEnd& c : kConverterEnds) {
        SCOPED_TRACE(c.name);
        TempDir bin;
        WriteProgram(bin.path(), c.script);
        ScopedPath path(QFile::encodeName(Text(bin.path())) + QDir::listSeparator().toLatin1() +
                        qgetenv("PATH"));
        // The folder is emptied every round, so one case's PNG or bitmap cannot satisfy the next
        // case.
        fs::remove_all(shots);
        fs::create_directory(shots);
        const fs::path png = shots / "pass1.png";
        if (c.stalePng) {
            std::ofstream(png, std::ios::binary) << "an earlier snapshot";
            // Backdated by a day, so the stale PNG is clearly older than anything the converter
            // writes in this round.
            fs::last_write_time(png, fs::last_write_time(png) - std::chrono::hours(24));
        }
        // The fixture's message record lives across rounds, so it is cleared each time.
        dialogs.messages.clear();
        Form1& w = shownWindow();

        w.TakeSnapshot();

        const QString bmp = Text(shots / "pass1.bmp");
        EXPECT_EQ(w.Text4->text(), bmp + " saved");  // nothing claimed before it has finished
        ASSERT_TRUE(conversionEnded());
        expectControlsShown();
        if (c.reason == nullptr) {
            EXPECT_EQ(w.Text4->text(), Text(png) + " converted and saved");
            EXPECT_TRUE(dialogs.messages.empty());
            // A readable image of client-area size shows the PNG is the new picture, not the stale
            // text, which QImage cannot read.
            EXPECT_EQ(QImage(Text(png)).size(), w.centralWidget()->size());
            continue;
        }
        EXPECT_EQ(w.Text4->text(), bmp + " saved");
        ASSERT_EQ(dialogs.messages.size(), 1u);
        const QString& text = dialogs.messages[0].text;
        EXPECT_TRUE(text.startsWith("The conversion to PNG failed")) << text.toStdString();
        EXPECT_TRUE(text.contains(Text(png))) << text.toStdString();
        EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
        EXPECT_TRUE(text.contains("The bitmap stays at " + bmp)) << text.toStdString();
        EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Warning);
        EXPECT_EQ(QImage(bmp).size(), w.centralWidget()->size());
        if (c.stalePng) {
            std::ifstream in(png, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an earlier snapshot");
        }
    }
}

TEST_F(SnapshotTest, ClosingTheWindowLetsARunningNconvertFinishItsPng) {
    WriteProgram(binDir.path(),
                 "#!/bin/sh\nsleep 0.5\nb=\"$7\"; cp \"$b\" \"${b%.bmp}.png\" && rm \"$b\"\n");
    ScopedPath path(QFile::encodeName(Text(binDir.path())) + QDir::listSeparator().toLatin1() +
                    qgetenv("PATH"));
    // The script sleeps half a second, so the window is destroyed while the converter is still
    // running.
    shownWindow().TakeSnapshot();

    form.reset();  // the window goes while the converter runs

    // This is checked right after the reset with no waiting, so destroying the window must leave
    // the converter's PNG complete rather than abandon it.
    EXPECT_EQ(FileNames(shots), (std::set<std::string>{"pass1.png"}));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(SnapshotTest, NconvertThatCannotStartLeavesTheReplacedBitmap) {
    // Found on the PATH, but its interpreter does not exist, so starting it fails.
    WriteProgram(binDir.path(), "#!/nonexistent/interpreter\n");
    // PATH holds only this folder, so nothing else of that name can be found in its place.
    ScopedPath path(QFile::encodeName(Text(binDir.path())));
    // A bitmap of the same name lies there first. Afterwards a single pass1.bmp that reads as a
    // full-size image shows the snapshot replaced it.
    std::ofstream(shots / "pass1.bmp", std::ios::binary) << "an older file of the same name";
    Form1& w = shownWindow();

    w.TakeSnapshot();
    ASSERT_TRUE(conversionEnded());

    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "nconvert.exe not found");
    EXPECT_EQ(dialogs.messages[0].caption, "Error");
    // A converter that cannot start gets an information icon, unlike the warning for one that ran
    // and failed.
    EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Information);
    EXPECT_EQ(w.Text4->text(), Text(shots / "pass1.bmp") + " saved");
    EXPECT_EQ(FileNames(shots), (std::set<std::string>{"pass1.bmp"}));
    EXPECT_EQ(QImage(Text(shots / "pass1.bmp")).size(), w.centralWidget()->size());
    expectControlsShown();
}

struct UnwritableFolder {
    const char* name;
    // Its trailing slash keeps ImagePath in the folder-plus-separator form that the file name is
    // appended to.
    const char* imagePath;  // below the test's folder
    const char* reason;     // part of the message
};

const UnwritableFolder kUnwritableFolders[] = {
    {"missing folder", "missing/", "does not exist"},
    {"below a regular file", "file.txt/", "not a folder"},
};

TEST_F(SnapshotTest, UnwritableFolderGivesAMessageAndNoClaim) {
    ScopedPath path(PathWithoutConverter(binDir));
    // A regular file whose name is then used as a folder makes the second case.
    std::ofstream(shotDir.file("file.txt")) << "x";
    for (const UnwritableFolder& c : kUnwritableFolders) {
        SCOPED_TRACE(c.name);
        dialogs.messages.clear();
        Form1& w = shownWindow();
        // Set after shownWindow, so it replaces the snapshot folder set there.
        state->ImagePath = shotDir.file(c.imagePath);
        w.Text4->setText(QStringLiteral("before"));

        w.TakeSnapshot();

        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_TRUE(dialogs.messages[0].text.contains(QString::fromStdString(state->ImagePath) +
                                                      "pass1.bmp"))
            << dialogs.messages[0].text.toStdString();
        EXPECT_TRUE(dialogs.messages[0].text.contains(c.reason))
            << dialogs.messages[0].text.toStdString();
        // The status line keeps "before", so no saved file is claimed.
        EXPECT_EQ(w.Text4->text(), "before");
        expectControlsShown();
        // Only the entries made earlier remain; in particular the missing folder was not created.
        EXPECT_EQ(FileNames(shotDir.path()), (std::set<std::string>{"bmpshots", "file.txt"}));
    }
}

TEST_F(SnapshotTest, BeforeAnyLoadSaysNoInputFileAndSavesNothing) {
    // An empty current file stands for no load yet.
    Form1& w = shownWindow("");
    w.TakeSnapshot();
    EXPECT_EQ(w.Text4->text(), "no input file");
    EXPECT_TRUE(FileNames(shots).empty());
    EXPECT_TRUE(dialogs.messages.empty());
    expectControlsShown();
}

TEST_F(SnapshotTest, CaptureNameWithoutExtensionGivesAMessage) {
    // The dot in the folder name does not count, because only the file name part is checked for an
    // extension.
    Form1& w = shownWindow("/caps.d/pass1");
    w.Text4->setText(QStringLiteral("before"));
    w.TakeSnapshot();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.contains("/caps.d/pass1"));
    EXPECT_TRUE(dialogs.messages[0].text.contains("no extension"));
    EXPECT_EQ(w.Text4->text(), "before");
    EXPECT_TRUE(FileNames(shots).empty());
    expectControlsShown();
}

TEST_F(SnapshotTest, ScreenshotNoMeansNoSnapshot) {
    // The setting is written with a CRLF ending before the window is obtained. The button is
    // hidden from the start, and TakeSnapshot then writes nothing and leaves the status line
    // empty.
    std::ofstream(programDir.file("conf.ini"), std::ios::binary) << "SCREENSHOT=NO\r\n";
    Form1& w = shownWindow();
    ASSERT_TRUE(w.Command1->isHidden());
    w.TakeSnapshot();
    EXPECT_TRUE(FileNames(shots).empty());
    EXPECT_EQ(w.Text4->text(), "");
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(w.Command1->isHidden());
    EXPECT_FALSE(w.Check1->isHidden());
}

// The built-in converter on a picture far beyond 256 colours.
TEST(SnapshotConverter, ReducesToAtMost256ColoursAndDeletesTheBitmap) {
    // Runs with no window, calling the saving and conversion functions directly.
    TempDir dir;
    QImage picture(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // The left half one flat grey, the right half a gradient of many thousand colours.
            picture.setPixel(x, y,
                             x < 160 ? qRgb(240, 240, 240) : qRgb(x, (y * 7) % 256, (x * y) % 256));
        }
    }
    // Guards the premise: the right half's gradient must give far more than 256 values for the
    // reduction to matter.
    ASSERT_GT(DistinctColours(picture), 256);
    const QString bmp = Text(dir.path() / "many.bmp");
    const QString png = Text(dir.path() / "many.png");
    ASSERT_TRUE(SaveBitmap(QPixmap::fromImage(picture), bmp).ok);

    const SnapshotStep converted = ConvertBitmapToPng(bmp, png);

    ASSERT_TRUE(converted.ok) << converted.error.toStdString();
    // Only the PNG remains, so a successful conversion deletes its input bitmap.
    EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"many.png"}));
    const QImage result(png);
    EXPECT_EQ(result.size(), picture.size());
    EXPECT_LE(DistinctColours(result), 256);
    // The flat grey half must come through the reduction exactly; the gradient half is held only
    // to the colour count.
    EXPECT_EQ(Rgb(result).copy(0, 0, 160, 240), picture.copy(0, 0, 160, 240));
}

TEST(SnapshotConverter, UnreadableBitmapIsReportedAndKept) {
    TempDir dir;
    // A file with a .bmp name whose text content no image reader accepts.
    std::ofstream(dir.file("junk.bmp"), std::ios::binary) << "not a bitmap";
    const struct {
        const char* name;
        std::string bitmap;
    } cases[] = {{"missing", dir.file("none.bmp")}, {"not a bitmap", dir.file("junk.bmp")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SnapshotStep converted =
            ConvertBitmapToPng(QString::fromStdString(c.bitmap), Text(dir.path() / "out.png"));
        EXPECT_FALSE(converted.ok);
        EXPECT_TRUE(converted.error.contains(QString::fromStdString(c.bitmap)));
        // After each case only junk.bmp remains: the unreadable input is kept and no out.png is
        // created.
        EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"junk.bmp"}));
    }
}

}  // namespace
