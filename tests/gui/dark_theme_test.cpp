// On a dark desktop theme (run with GTK_THEME=Adwaita:dark, so with Qt's GTK platform theme: see
// tests/CMakeLists.txt and gui_main.cpp) the windows keep their own colours: dark text on the light
// panel and on white fields, never light text on light.
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QTimer>

#include "WindowFixture.h"
#include "history/HistoryDialogs.h"
#include "history/HistoryWindow.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

// The text colour against the background the widget paints, in lightness (0 to 255).
int Contrast(const QWidget* widget, QPalette::ColorRole text, QPalette::ColorRole background) {
    const QPalette& pal = widget->palette();
    return std::abs(pal.color(text).lightness() - pal.color(background).lightness());
}

// What the widget draws: the darkest pixel of its picture, in lightness.
int DarkestPixel(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            darkest = std::min(darkest, QColor(image.pixel(x, y)).lightness());
    }
    return darkest;
}

constexpr int kReadable = 150;

using DarkThemeTest = WindowTest;

TEST_F(DarkThemeTest, TheWindowKeepsDarkTextOnLight) {
    // Without the dark theme in effect this test would show nothing.
    ASSERT_EQ(qEnvironmentVariable("GTK_THEME"), "Adwaita:dark");
    ASSERT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100)
        << "the GTK platform theme did not give a dark palette";

    Form1& w = window();
    dialogs.choose({writeCapture("pass1.kss", 3)});
    w.OpenKissFiles();
    w.Option1_Click(0);

    for (int i = 0; i < kChannelCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(Contrast(w.Text1[i], QPalette::Text, QPalette::Base), kReadable);
        EXPECT_GE(Contrast(w.Option1[i], QPalette::WindowText, QPalette::Window), kReadable);
        if (w.Label2[i] != nullptr) {
            EXPECT_GE(Contrast(w.Label2[i], QPalette::WindowText, QPalette::Window), kReadable);
        }
    }
    EXPECT_GE(Contrast(w.Frame1, QPalette::WindowText, QPalette::Window), kReadable);
    EXPECT_GE(Contrast(w.Text2, QPalette::Text, QPalette::Base), kReadable);
    EXPECT_GE(Contrast(w.Label3, QPalette::WindowText, QPalette::Window), kReadable);
    EXPECT_GE(Contrast(w.Label5, QPalette::WindowText, QPalette::Window), kReadable);
    EXPECT_GE(Contrast(w.menuBar(), QPalette::WindowText, QPalette::Window), kReadable);
    EXPECT_GE(Contrast(w.MnuFile, QPalette::WindowText, QPalette::Window), kReadable);

    // And as drawn: a value box, a unit and the counter show dark text.
    w.show();
    for (QWidget* shown : {static_cast<QWidget*>(w.Text1[3]), static_cast<QWidget*>(w.Label2[0]),
                           static_cast<QWidget*>(w.Text2)}) {
        EXPECT_LT(DarkestPixel(shown), 80) << shown->metaObject()->className();
    }

    w.ShowInfo();
    ASSERT_NE(w.infoWindow(), nullptr);
    EXPECT_GE(Contrast(w.infoWindow()->Label1, QPalette::WindowText, QPalette::Window), kReadable);
    EXPECT_GE(Contrast(w.infoWindow()->Label2, QPalette::WindowText, QPalette::Window), kReadable);
    w.infoWindow()->close();
}

TEST_F(DarkThemeTest, TheHistoryWindowAndItsMessagesKeepTheMainWindowsColours) {
    ASSERT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
    Form1& w = window();
    w.ShowHistory();
    HistoryWindow* history = w.historyWindow();
    ASSERT_NE(history, nullptr);
    for (const QPalette::ColorRole role :
         {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text}) {
        EXPECT_EQ(history->palette().color(role), w.palette().color(role)) << role;
    }
    EXPECT_GE(Contrast(history->channelList(), QPalette::Text, QPalette::Base), kReadable);
    // Its questions and messages: the same colours.
    QPalette shown;
    QTimer::singleShot(0, [&shown] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        shown = box->palette();
        box->close();
    });
    QtHistoryDialogs().message(history, "text", "caption", MessageIcon::Information);
    EXPECT_EQ(shown.color(QPalette::Window), w.palette().color(QPalette::Window));
    EXPECT_EQ(shown.color(QPalette::WindowText), w.palette().color(QPalette::WindowText));
    history->close();
}

}  // namespace
