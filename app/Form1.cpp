// Building the main window and its start-up.
#include "Form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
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
#include <QStandardPaths>
#include <QTabWidget>

#include "ChannelChart.h"
#include "ChannelGrid.h"
#include "Dialogs.h"
#include "Emblem.h"
#include "Info.h"
#include "Palette.h"
#include "QtLink.h"
#include "QtText.h"
#include "StartupPlaces.h"
#include "Twips.h"
#include "archive/ArchiveWorker.h"
#include "decoding/Channels.h"
#include "history/HistoryDialogs.h"
#include "history/HistoryWindow.h"
#include "input/ConfIni.h"
#include "input/LiveCapture.h"

namespace plovantis {

namespace {
const QColor kPanelGrey(240, 240, 240);

// Positions on the tab are measured from the tab control's top; its pages begin below the
// row of tabs.
constexpr int kTabRowTwips = 330;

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

Form1::~Form1() {
    delete history_;  // it calls back into this window
    endReception(true);
    archive_.reset();  // what is queued is archived before the window goes
}

void Form1::createMenus() {
    MnuFile = menuBar()->addMenu(QStringLiteral("File"));
    MnuOpenKissFile = MnuFile->addAction(QStringLiteral("Open Kiss File"));
    MnuOpenCSV = MnuFile->addAction(QStringLiteral("Open SatNOGS CSV"));
    MnuReceive = MnuFile->addAction(QStringLiteral("Receive from Modem..."));
    MenuFileExit = MnuFile->addAction(QStringLiteral("Exit"));
    MnuSettings = menuBar()->addMenu(QStringLiteral("TLM File"));
    WriteCSVFile = MnuSettings->addAction(QStringLiteral("Write CSV File"));
    WriteTLMFile = MnuSettings->addAction(QStringLiteral("Write TLM File"));
    MnuInfo = menuBar()->addAction(QStringLiteral("Info"));

    connect(MnuOpenKissFile, &QAction::triggered, this, &Form1::OpenKissFiles);
    connect(MnuOpenCSV, &QAction::triggered, this, &Form1::OpenSatnogsFiles);
    connect(MnuReceive, &QAction::triggered, this, &Form1::ReceiveFromModem);
    connect(MenuFileExit, &QAction::triggered, this, &Form1::ExitProgram);
    connect(WriteCSVFile, &QAction::triggered, this, &Form1::ExportCsv);
    connect(WriteTLMFile, &QAction::triggered, this, &Form1::ExportTlm);
    connect(MnuInfo, &QAction::triggered, this, &Form1::ShowInfo);
    createArchiveMenu();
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

void Form1::createChannelControls(const GridPlace& place, QWidget* parent, int top) {
    const int channel = place.channel;
    auto* option = new QRadioButton(QStringLiteral("Option1"), parent);
    option->setGeometry(TwipsRect(place.left, top, place.optionWidth, 255));
    option->setAutoExclusive(false);  // the selection handler turns the others off itself
    SetBackground(option, kPanelGrey);
    Option1[channel] = option;
    connect(option, &QRadioButton::clicked, this, [this, channel] {
        Option1[channel]->setChecked(true);
        Option1_Click(static_cast<std::int16_t>(channel));
    });

    const int textLeft = place.left + place.optionWidth + kGridGapTwips;
    Text1[channel] = MakeReadOnlyBox(parent, TwipsRect(textLeft, top, place.valueWidth, 285));
    SetBackground(Text1[channel], kPanelGrey);

    if (HasUnitLabel(channel)) {
        auto* unit = new QLabel(parent);
        unit->setGeometry(
            TwipsRect(textLeft + place.valueWidth + kGridGapTwips, top, place.unitWidth, 255));
        SetBackground(unit, kPanelGrey);
        Label2[channel] = unit;
    }
}

void Form1::createGrid(QWidget* beaconPage) {
    for (const GridPlace& place : kGridPlaces) {
        if (place.parent == GridParent::BeaconTab) {
            createChannelControls(place, beaconPage, place.top - kTabRowTwips);
        } else {
            createChannelControls(place, centralWidget(), place.top);
        }
    }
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
    StartupSettings settings;
    settings.imagePath = PathBytes(DefaultSnapshotFolder(programFolder));
    ApplyConfIniFile(PathBytes(ConfIniPath(programFolder)), settings);
    m_.ImagePath = settings.imagePath;
    snapshotEnabled_ = settings.showSnapshotButton;
    if (!ArchiveTurnedOff(settings)) {
        ImportSettings archiveSettings;
        if (!settings.station.empty()) archiveSettings.station = settings.station;
        archiveSettings.satelliteCall = settings.satelliteCall;
        std::string path = settings.archive;
        if (path.empty()) {
            // Fixed, whatever organisation name the application is given.
            const QString folder =
                QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                QStringLiteral("/plovantis");
            QDir().mkpath(folder);
            path = PathBytes(QDir::toNativeSeparators(folder + QStringLiteral("/archive.sqlite")));
        }
        archive_ = std::make_unique<ArchiveWorker>(path, archiveSettings);
    }
    Command1->setVisible(snapshotEnabled_);
}

}  // namespace plovantis
