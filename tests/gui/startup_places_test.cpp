// Where the window finds conf.ini and puts snapshots when it starts. A program kept in a folder
// of its own has both beside it; an installed one (in a folder its user cannot write, without
// a conf.ini there) uses the user's configuration and pictures folders. IMAGE_PATH always wins.
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <optional>

#include "StartupPlaces.h"
#include "WindowFixture.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

// Sets (or, with nullopt, removes) an environment variable until the end of the scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value)
        : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value) {
            qputenv(name, QByteArray::fromStdString(*value));
        } else {
            qunsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (wasSet_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    bool wasSet_;
    QByteArray old_;
};

enum class Beside { Nothing, ConfIni, FolderNamedConfIni };
enum class Shots { ProgramFolder, UsersPictures, AsConfigured };

struct StartupCase {
    const char* name;
    bool programFolderWritable;
    Beside beside;
    const char* besideConf;  // the content when Beside::ConfIni
    const char* userConf;    // the user's conf.ini; nullptr: there is none
    bool xdgConfigHome;      // XDG_CONFIG_HOME set; otherwise the file is in ~/.config
    Shots shots;
    const char* imagePath;  // when Shots::AsConfigured
    bool buttonShown;
};

const StartupCase kStartupCases[] = {
    {"KeptTogetherWithoutConfIni", true, Beside::Nothing, nullptr, nullptr, false,
     Shots::ProgramFolder, nullptr, true},
    {"InstalledWithoutConfIni", false, Beside::Nothing, nullptr, nullptr, false,
     Shots::UsersPictures, nullptr, true},
    {"ConfIniBesideTheProgramIsTheOneRead", true, Beside::ConfIni, "IMAGE_PATH=/beside/\r\n",
     "IMAGE_PATH=/user/\r\nSCREENSHOT=NO\r\n", false, Shots::AsConfigured, "/beside/", true},
    {"UsersConfIniWhenNoneIsBeside", true, Beside::Nothing, nullptr,
     "image_path = /home/op/Shots/\r\nscreenshot = no\r\n", false, Shots::AsConfigured,
     "/home/op/Shots/", false},
    {"UsersConfIniUnderXdgConfigHome", false, Beside::Nothing, nullptr, "IMAGE_PATH=/xdg/\n", true,
     Shots::AsConfigured, "/xdg/", true},
    {"InstalledConfIniThatOnlyHidesTheButton", false, Beside::Nothing, nullptr, "SCREENSHOT=NO\n",
     false, Shots::UsersPictures, nullptr, false},
    {"EmptyImagePathWinsToo", false, Beside::Nothing, nullptr, "IMAGE_PATH=\n", false,
     Shots::AsConfigured, "", true},
    {"FolderNamedConfIniIsNoConfIni", true, Beside::FolderNamedConfIni, nullptr,
     "IMAGE_PATH=/user/\n", false, Shots::AsConfigured, "/user/", true},
};

// Names the case in test listings instead of its bytes.
void PrintTo(const StartupCase& c, std::ostream* os) {
    *os << c.name;
}

class StartupPlaces : public WindowTest, public ::testing::WithParamInterface<StartupCase> {};

std::string FolderPrefix(const std::filesystem::path& folder) {
    return QFile::encodeName(QDir::toNativeSeparators(QString::fromStdString(folder.string())) +
                             QDir::separator())
        .toStdString();
}

TEST_P(StartupPlaces, ConfIniAndSnapshotFolder) {
    const StartupCase& c = GetParam();
    TempDir home;
    const std::filesystem::path xdg = home.path() / "xdg";
    const ScopedEnv homeEnv("HOME", home.path().string());
    const ScopedEnv xdgEnv("XDG_CONFIG_HOME",
                           c.xdgConfigHome ? std::optional(xdg.string()) : std::nullopt);

    std::filesystem::path program = programDir.path();
    if (!c.programFolderWritable) {
        // Not even root can write here: a file stands where a folder on the way should be.
        std::ofstream(home.file("usr"));
        program = home.path() / "usr" / "bin";
    }
    if (c.beside == Beside::ConfIni) {
        std::ofstream(program / "conf.ini", std::ios::binary) << c.besideConf;
    } else if (c.beside == Beside::FolderNamedConfIni) {
        std::filesystem::create_directory(program / "conf.ini");
    }
    if (c.userConf != nullptr) {
        const std::filesystem::path folder =
            (c.xdgConfigHome ? xdg : home.path() / ".config") / "plovantis";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "conf.ini", std::ios::binary) << c.userConf;
    }

    Form1 w(*state, dialogs, QString::fromStdString(program.string()));

    switch (c.shots) {
        case Shots::ProgramFolder:
            EXPECT_EQ(w.state().ImagePath, FolderPrefix(program));
            break;
        case Shots::UsersPictures:
            EXPECT_EQ(w.state().ImagePath, FolderPrefix(home.path() / "Pictures"));
            break;
        case Shots::AsConfigured:
            EXPECT_EQ(w.state().ImagePath, c.imagePath);
            break;
    }
    EXPECT_EQ(!w.Command1->isHidden(), c.buttonShown);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupPlaces, ::testing::ValuesIn(kStartupCases),
                         [](const ::testing::TestParamInfo<StartupCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

using InstalledProgram = WindowTest;

// The package's program in /usr/bin: its folder is never written, even by root who may write
// it; a user without a pictures folder gets one made by the first snapshot.
TEST_F(InstalledProgram, SnapshotsGoToAPicturesFolderMadeWhenMissing) {
    TempDir home;
    const ScopedEnv homeEnv("HOME", home.path().string());
    const std::filesystem::path pictures = home.path() / "Pictures";
    ASSERT_FALSE(std::filesystem::exists(pictures));
    const bool bitmapThereBefore = std::filesystem::exists("/usr/bin/pass1.png");

    Form1 w(*state, dialogs, QStringLiteral("/usr/bin"));
    EXPECT_EQ(w.state().ImagePath, FolderPrefix(pictures));
    dialogs.choose({writeCapture("pass1.kss", 2)});
    w.OpenKissFiles();
    w.TakeSnapshot();

    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages[0].text.toStdString();
    EXPECT_TRUE(std::filesystem::is_regular_file(pictures / "pass1.png"));
    EXPECT_EQ(std::filesystem::exists("/usr/bin/pass1.png"), bitmapThereBefore);
    EXPECT_FALSE(std::filesystem::exists("/usr/bin/pass1.bmp"));
}

TEST(SystemProgramFolder, InstalledPlacesAreSystemFoldersAndOthersAreNot) {
    const std::pair<const char*, bool> cases[] = {
        {"/usr/bin", true},
        {"/usr/local/bin", true},
        {"/bin", true},
        {"/usr/bin/", true},
        {"/usr/lib/plovantis", true},
        {"/home/op/plovantis", false},
        {"/usr2/bin", false},
        {"/tmp", false},
    };
    for (const auto& [folder, system] : cases) {
        EXPECT_EQ(IsSystemProgramFolder(QString::fromLatin1(folder)), system) << folder;
    }
}

}  // namespace
