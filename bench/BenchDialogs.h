#pragma once
// The window's dialogs answered without a person, for the window benchmarks: the file dialog
// gives the paths it was made with (cancelled when there are none), every question is answered
// No, save dialogs are cancelled, and messages are counted, never shown.

#include <QStringList>
#include <utility>

#include "Dialogs.h"

namespace plovantis {

class BenchDialogs final : public Dialogs {
  public:
    explicit BenchDialogs(QStringList paths = {}) : paths_(std::move(paths)) {}
    CaptureSelection chooseCaptureFiles(QWidget*, const QStringList&, const QString&) override {
        if (paths_.isEmpty()) return {CaptureSelection::Outcome::Cancelled, {}};
        return {CaptureSelection::Outcome::Chosen, paths_};
    }
    void message(QWidget*, const QString&, const QString&, MessageIcon) override { ++messages; }
    bool messageWithChoice(QWidget*, const QString&, const QString&, MessageIcon,
                           const QString&) override {
        ++messages;
        return false;
    }
    bool ask(QWidget*, const QString&, const QString&) override { return false; }
    QString chooseSaveFile(QWidget*, const QString&, const QString&) override { return {}; }
    std::optional<ReceptionSettings> chooseReception(QWidget*, const ReceptionSettings&) override {
        return std::nullopt;
    }
    int messages = 0;

  private:
    QStringList paths_;
};

}  // namespace plovantis
