// Building the main window and its start-up.
#include "Form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>

#include "ChannelChart.h"
#include "Dialogs.h"
#include "Emblem.h"
#include "Info.h"
#include "Twips.h"
#include "decoding/Channels.h"
#include "input/ConfIni.h"

namespace plovantis {

namespace {
const QColor kPanelGrey(240, 240, 240);

// Channels of the grid by row, columns 0 to 2; -1 leaves the place empty.
constexpr int kGridRows = 16;
constexpr int kGrid[kGridRows][3] = {
    {0, 1, 2},    {3, 4, 5},    {6, 7, 8},    {9, 10, 11},  {12, 13, 14}, {15, 16, 17},
    {19, 20, 21}, {18, 22, 32}, {23, 24, 25}, {26, 27, 28}, {29, 30, 34}, {35, 50, 37},
    {38, 39, 40}, {42, 43, 44}, {41, 45, 46}, {49, -1, 48},
};

bool HasWideUnitLabel(int channel) {
    return channel == 18 || channel == 41 || channel == 44 || channel == 45 || channel == 46 ||
           channel == 50;
}

// Positions on the tab are measured from the tab control's top; its pages begin below the
// row of tabs.
constexpr int kTabRowTwips = 330;

void SetBackground(QWidget* w, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    pal.setColor(QPalette::Base, colour);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

void SetTextColour(QWidget* w, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::Text, colour);
    w->setPalette(pal);
}

QLabel* MakeBoldLabel(QWidget* parent, QRect rect) {
    auto* label = new QLabel(parent);
    label->setGeometry(rect);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

QLineEdit* MakeReadOnlyBox(QWidget* parent, QRect rect) {
    auto* box = new QLineEdit(parent);
    box->setGeometry(rect);
    box->setReadOnly(true);
    box->setFocusPolicy(Qt::ClickFocus);
    return box;
}
}  // namespace

Form1::Form1(Module1& state, Dialogs& dialogs, const QString& programFolder, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_(state),
      dialogs_(dialogs) {
    setWindowTitle(QStringLiteral("Plovantis Telemetry Decoder (QZ4TW)"));
    setWindowIcon(ProgramIcon());
    QFont uiFont = QApplication::font();
    uiFont.setPointSizeF(8.25);
    setFont(uiFont);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(Px(10785), Px(10530));
    SetBackground(client, kPanelGrey);
    setCentralWidget(client);

    createMenus();
    createTabs();
    createLabelRow(client);
    createChartFrame(client);
    createBottomRow(client);

    Form_Load(programFolder);

    adjustSize();
    setFixedSize(sizeHint());
    if (const QScreen* screen = QApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

Form1::~Form1() = default;

void Form1::createMenus() {
    MnuFile = menuBar()->addMenu(QStringLiteral("File"));
    MnuOpenKissFile = MnuFile->addAction(QStringLiteral("Open Kiss File"));
    MnuOpenCSV = MnuFile->addAction(QStringLiteral("Open SatNOGS CSV"));
    MnuOpenCSV->setEnabled(false);
    MenuFileExit = MnuFile->addAction(QStringLiteral("Exit"));
    MnuSettings = menuBar()->addMenu(QStringLiteral("TLM File"));
    WriteCSVFile = MnuSettings->addAction(QStringLiteral("Write CSV File"));
    WriteTLMFile = MnuSettings->addAction(QStringLiteral("Write TLM File"));
    MnuInfo = menuBar()->addAction(QStringLiteral("Info"));

    connect(MnuOpenKissFile, &QAction::triggered, this, &Form1::OpenKissFiles);
    connect(MenuFileExit, &QAction::triggered, this, &Form1::ExitProgram);
    connect(WriteCSVFile, &QAction::triggered, this, &Form1::ExportCsv);
    connect(WriteTLMFile, &QAction::triggered, this, &Form1::ExportTlm);
    connect(MnuInfo, &QAction::triggered, this, &Form1::ShowInfo);
}

void Form1::createTabs() {
    QWidget* client = centralWidget();
    SSTab1 = new QTabWidget(client);
    SSTab1->setGeometry(TwipsRect(120, 120, 10575, 4815));
    auto* beaconPage = new QWidget;
    auto* extendedPage = new QWidget;
    auto* debugPage = new QWidget;
    for (QWidget* page : {beaconPage, extendedPage, debugPage}) SetBackground(page, kPanelGrey);
    SSTab1->addTab(beaconPage, QStringLiteral("Beacon"));
    SSTab1->addTab(extendedPage, QStringLiteral("extended Beacon"));
    SSTab1->addTab(debugPage, QStringLiteral("debug"));
    SSTab1->setCurrentIndex(0);

    createGrid(beaconPage);

    Text5 = new QPlainTextEdit(debugPage);
    Text5->setGeometry(TwipsRect(120, 480 - kTabRowTwips, 8655, 4215));
    Text5->setLineWrapMode(QPlainTextEdit::NoWrap);
    Text5->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text5->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(8.25);
    Text5->setFont(mono);

    List5 = new QListWidget(debugPage);
    List5->setGeometry(TwipsRect(8880, 480 - kTabRowTwips, 1575, 4155));
}

void Form1::createChannelControls(int channel, QWidget* parent, int left, int top, int optionWidth,
                                  int textWidth, bool unitLabel, int unitWidth) {
    auto* option = new QRadioButton(QStringLiteral("Option1"), parent);
    option->setGeometry(TwipsRect(left, top, optionWidth, 255));
    option->setAutoExclusive(false);  // the selection handler turns the others off itself
    SetBackground(option, kPanelGrey);
    Option1[channel] = option;
    connect(option, &QRadioButton::clicked, this, [this, channel] {
        Option1[channel]->setChecked(true);
        Option1_Click(static_cast<std::int16_t>(channel));
    });

    const int textLeft = left + optionWidth + 105;
    Text1[channel] = MakeReadOnlyBox(parent, TwipsRect(textLeft, top, textWidth, 285));
    SetBackground(Text1[channel], kPanelGrey);

    if (unitLabel) {
        auto* unit = new QLabel(parent);
        unit->setGeometry(TwipsRect(textLeft + textWidth + 105, top, unitWidth, 255));
        SetBackground(unit, kPanelGrey);
        Label2[channel] = unit;
    }
}

void Form1::createGrid(QWidget* beaconPage) {
    for (int r = 0; r < kGridRows; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int channel = kGrid[r][c];
            if (channel < 0) continue;
            createChannelControls(channel, beaconPage, 120 + 3480 * c, 420 + 240 * r - kTabRowTwips,
                                  1935, 735, true, HasWideUnitLabel(channel) ? 495 : 375);
        }
    }
    // The two on-board times: a last line with wide boxes and no unit label.
    createChannelControls(47, beaconPage, 120, 4380 - kTabRowTwips, 1935, 2295, false, 0);
    // Its caption needs more room than the old font took; the button starts further left so
    // the value box keeps its place.
    createChannelControls(36, beaconPage, 5760, 4380 - kTabRowTwips, 1695, 2295, false, 0);
    // The reserved channels are decoded and exported but stand beyond the window's right edge.
    createChannelControls(33, centralWidget(), 11880, 7080, 1935, 735, true, 375);
    createChannelControls(31, centralWidget(), 11880, 7320, 1935, 735, true, 375);
}

void Form1::createLabelRow(QWidget* client) {
    Label5 = MakeBoldLabel(client, TwipsRect(120, 5040, 6615, 255));
    Label6 = MakeBoldLabel(client, TwipsRect(6840, 5040, 1215, 255));
    SetTextColour(Label6, QColor(0, 0, 255));
    Label3 = MakeBoldLabel(client, TwipsRect(8280, 5040, 2295, 255));
    Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void Form1::createChartFrame(QWidget* client) {
    Frame1 = new QGroupBox(client);
    Frame1->setGeometry(TwipsRect(120, 5280, 10575, 4695));
    QFont captionFont = font();
    captionFont.setPointSizeF(9.75);
    captionFont.setBold(true);
    Frame1->setFont(captionFont);

    MSChart1 = new ChannelChart(Frame1);
    MSChart1->setGeometry(TwipsRect(120, 240, 10335, 4335));
    MSChart1->setFont(font());

    Check1 = new QCheckBox(QStringLiteral("B"), Frame1);
    Check1->setGeometry(TwipsRect(10020, 4320, 480, 255));  // room for the box and its "B"
    Check1->setFont(font());
    Check1->setChecked(true);
    Check1->raise();
    connect(Check1, &QCheckBox::clicked, this, &Form1::Check1_Click);
}

void Form1::createBottomRow(QWidget* client) {
    Command1 = new QPushButton(QStringLiteral("S"), client);
    Command1->setGeometry(TwipsRect(120, 10080, 495, 315));
    connect(Command1, &QPushButton::clicked, this, &Form1::TakeSnapshot);

    Text4 = MakeReadOnlyBox(client, TwipsRect(720, 10080, 7575, 285));
    Text4->setFrame(false);
    SetBackground(Text4, kPanelGrey);
    SetTextColour(Text4, QColor(128, 128, 128));

    Text2 = MakeReadOnlyBox(client, TwipsRect(8400, 10080, 975, 285));
    Text2->setFrame(false);
    Text2->setAlignment(Qt::AlignRight);
    SetBackground(Text2, kPanelGrey);
    SetTextColour(Text2, palette().color(QPalette::ButtonText));

    HScroll1 = new QScrollBar(Qt::Horizontal, client);
    HScroll1->setGeometry(TwipsRect(9480, 10080, 1215, 375));
    HScroll1->setRange(1, 32767);
    HScroll1->setValue(1);
    HScroll1->setSingleStep(1);
    HScroll1->setPageStep(1);
    HScroll1->setTracking(false);  // a drag counts once, when the thumb is released
    connect(HScroll1, &QScrollBar::valueChanged, this, [this] { HScroll1_Change(); });
}

void Form1::SetupChannels() {
    for (int i = 0; i < kChannelCount; ++i) {
        Option1[i]->setText(QString::fromLatin1(
            kChannels[i].caption.data(), static_cast<qsizetype>(kChannels[i].caption.size())));
    }
    for (int i = 0; i < kChannelCount; ++i) {
        const auto unit = kChannels[i].unit;
        if (unit.empty() || Label2[i] == nullptr) continue;
        Label2[i]->setText(QString::fromLatin1(unit.data(), static_cast<qsizetype>(unit.size())));
    }
}

void Form1::Form_Load(const QString& programFolder) {
    SetupChannels();
    const QString folder = QDir::toNativeSeparators(programFolder);
    StartupSettings settings;
    settings.imagePath = QFile::encodeName(folder + QDir::separator()).toStdString();
    ApplyConfIniFile(
        QFile::encodeName(folder + QDir::separator() + QStringLiteral("conf.ini")).toStdString(),
        settings);
    m_.ImagePath = settings.imagePath;
    snapshotEnabled_ = settings.showSnapshotButton;
    Command1->setVisible(snapshotEnabled_);
}

}  // namespace plovantis
