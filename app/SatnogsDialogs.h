#pragma once
// The two SatNOGS windows of the "Archive" menu.
// UploadQueueDialog: the archive's upload queue (how many wait, were sent, were rejected, are
//   held, and the frames with the server's answers), and the queueing of a chosen capture file's
//   frames after a confirmation that says how many.
// FetchDialog: a range of UTC times, fetched from the network's database into the archive in a
//   thread of its own (the window never waits for the network), with a progress bar and Cancel.

#include <QDialog>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/ArchiveImport.h"
#include "network/SatnogsSettings.h"
#include "network/StopSignal.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace plovantis {

class Dialogs;

class UploadQueueDialog : public QDialog {
    Q_OBJECT
  public:
    // satnogs: where and as whom "Send Now" sends; confIniPath: named where a setting is missing;
    // confProblems: the values conf.ini gave that the upload cannot take (said instead of
    // sending anything).
    UploadQueueDialog(QWidget* parent, std::string archivePath, ImportSettings settings,
                      SatnogsSettings satnogs, QString confIniPath, Dialogs& dialogs,
                      std::vector<std::string> confProblems = {});
    ~UploadQueueDialog() override;

    // Reads the queue again.
    void refresh();
    // "Queue a Capture File...": the file dialog, then for each file chosen the count, the
    // question and the queueing.
    void queueCaptureFile();
    // "Send Now": what waits, sent by the sender plovantis-decode --send-queue uses, in a thread
    // of its own (the window keeps running), oldest first, with a progress bar; "Cancel" stops
    // it between frames or during a wait, and what is not sent stays queued.
    void sendNow();
    void cancelSending();
    bool sending() const { return worker_.joinable() && !finished_; }

    QLabel* summary = nullptr;
    QTreeWidget* frames = nullptr;
    QPushButton* queueButton = nullptr;
    QPushButton* sendButton = nullptr;
    QPushButton* closeButton = nullptr;  // "Cancel" while sending
    QProgressBar* progress = nullptr;
    QLabel* sendStatus = nullptr;
    QLabel* command = nullptr;  // the command line that sends the queue, on one line

  protected:
    void reject() override;

  private:
    void queueCapture(const QString& file);
    void showSendProgress(std::int64_t done, const QString& text);
    void finishSending(const QString& text);
    // Send Now is offered when the upload's settings are there and frames wait.
    void updateSendButton(std::int64_t waiting);

    std::string archivePath_;
    ImportSettings settings_;
    SatnogsSettings satnogs_;
    QString confIniPath_;
    Dialogs& dialogs_;
    std::vector<std::string> confProblems_;
    std::unique_ptr<StopSignal> stop_;
    std::thread worker_;
    bool finished_ = false;
    std::int64_t toSend_ = 0;  // the frames waiting when Send Now was pressed
};

class FetchDialog : public QDialog {
    Q_OBJECT
  public:
    // confIniPath: the conf.ini the program read its settings from, named where one is missing.
    FetchDialog(QWidget* parent, std::string archivePath, SatnogsSettings settings,
                ImportSettings importSettings, QString confIniPath);
    ~FetchDialog() override;

    // What the fetch still lacks (NORAD_ID, the API token), said in `source`; Fetch stays
    // disabled until nothing is. The token is looked for again each time.
    void checkSettings();

    // "Fetch": checks the range and the settings, then starts the fetch's thread.
    void startFetch();
    // "Cancel" while fetching: the request in flight is abandoned; what came is archived.
    void cancelFetch();
    bool fetching() const { return worker_.joinable() && !finished_; }

    QLineEdit* from = nullptr;
    QLineEdit* to = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* status = nullptr;
    QLabel* source = nullptr;  // what is fetched from where, or what the fetch still lacks
    QPushButton* fetchButton = nullptr;
    QPushButton* cancelButton = nullptr;

  protected:
    void reject() override;
    void showEvent(QShowEvent* event) override;

  private:
    void showProgress(double fraction, const QString& text);
    void finish(const QString& text);

    std::string archivePath_;
    SatnogsSettings settings_;
    ImportSettings importSettings_;
    QString confIniPath_;
    std::unique_ptr<StopSignal> stop_;
    std::thread worker_;
    bool finished_ = false;
};

}  // namespace plovantis
