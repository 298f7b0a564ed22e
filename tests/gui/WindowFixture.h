#pragma once
// A main window offscreen, with answered dialogs and a fresh state, for the window suites.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <deque>
#include <memory>

#include "Dialogs.h"
#include "Form1.h"
#include "decoding/Module1.h"
#include "support/Frames.h"
#include "support/TempDir.h"

namespace plovantis::test {

struct ShownMessage {
    QString text;
    QString caption;
    MessageIcon icon;
};

// Answers file dialogs from a queue (an empty queue cancels) and records message boxes.
class FakeDialogs : public Dialogs {
  public:
    CaptureSelection chooseCaptureFiles(QWidget*, const QStringList& filters,
                                        const QString& folder) override {
        ++dialogCount;
        lastFilters = filters;
        lastFolder = folder;
        if (answers.empty()) return {CaptureSelection::Outcome::Cancelled, {}};
        CaptureSelection next = answers.front();
        answers.pop_front();
        return next;
    }
    void message(QWidget*, const QString& text, const QString& caption, MessageIcon icon) override {
        messages.push_back({text, caption, icon});
    }
    // Recorded as a message; the choice is taken when choiceAnswers says so (empty: OK).
    bool messageWithChoice(QWidget*, const QString& text, const QString& caption, MessageIcon icon,
                           const QString& choice) override {
        messages.push_back({text, caption, icon});
        offeredChoices.push_back(choice);
        if (choiceAnswers.empty()) return false;
        const bool taken = choiceAnswers.front();
        choiceAnswers.pop_front();
        return taken;
    }
    // Answers from a queue; an empty queue says Yes.
    bool ask(QWidget*, const QString& text, const QString&) override {
        questions.push_back(text);
        if (questionAnswers.empty()) return true;
        const bool yes = questionAnswers.front();
        questionAnswers.pop_front();
        return yes;
    }
    // Answers from a queue; an empty queue cancels.
    QString chooseSaveFile(QWidget*, const QString& proposal, const QString& filter) override {
        saveProposals.push_back(proposal);
        saveFilters.push_back(filter);
        if (saveAnswers.empty()) return {};
        const QString next = saveAnswers.front();
        saveAnswers.pop_front();
        return next;
    }
    // The reception dialog: records the proposal, answers from a queue (empty: cancelled).
    std::optional<ReceptionSettings> chooseReception(QWidget*,
                                                     const ReceptionSettings& proposal) override {
        receptionProposals.push_back(proposal);
        if (receptionAnswers.empty()) return std::nullopt;
        ReceptionSettings next = receptionAnswers.front();
        receptionAnswers.pop_front();
        return next;
    }
    void choose(const QStringList& paths) {
        answers.push_back({CaptureSelection::Outcome::Chosen, paths});
    }
    void cancel() { answers.push_back({CaptureSelection::Outcome::Cancelled, {}}); }

    std::deque<CaptureSelection> answers;
    std::vector<ShownMessage> messages;
    int dialogCount = 0;
    std::deque<ReceptionSettings> receptionAnswers;
    std::vector<ReceptionSettings> receptionProposals;
    QStringList lastFilters;  // of the last file dialog
    QString lastFolder;       // where the last file dialog opened
    std::vector<QString> offeredChoices;
    std::deque<bool> choiceAnswers;
    std::vector<QString> questions;
    std::deque<bool> questionAnswers;
    std::vector<QString> saveProposals;
    std::vector<QString> saveFilters;
    std::deque<QString> saveAnswers;
};

class WindowTest : public ::testing::Test {
  protected:
    // Write conf.ini into the program folder before calling makeWindow() to test start-up.
    // What the window remembers (recent files, folders) starts empty for every test.
    void SetUp() override {
        QSettings().clear();
        state = std::make_unique<Module1>();
    }
    Form1& window() {
        if (!form) form = std::make_unique<Form1>(*state, dialogs, programFolder());
        return *form;
    }
    QString programFolder() const { return QString::fromStdString(programDir.path().string()); }
    QString capturePath(const std::string& name) const {
        return QString::fromStdString(captureDir.file(name));
    }
    // A capture in the capture folder: a time frame, then `beacons` beacons whose channel 3
    // counts 1, 2, ...; its full path.
    QString writeCapture(const std::string& name, int beacons,
                         const std::string& time = "2026-12-12 20:00:00") const {
        CaptureBuilder capture;
        capture.addTime(time);
        for (int r = 1; r <= beacons; ++r) {
            ChannelValues v{};
            v[3] = r;
            capture.add(MakeBeaconFrame(v));
        }
        EXPECT_TRUE(capture.writeTo(captureDir.file(name)));
        return capturePath(name);
    }

    TempDir programDir;
    TempDir captureDir;
    FakeDialogs dialogs;
    std::unique_ptr<Module1> state;
    std::unique_ptr<Form1> form;
};

}  // namespace plovantis::test
