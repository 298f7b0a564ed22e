#pragma once
// plovantis-decode's side of the satellite network's database: --send-queue, --fetch-satnogs,
// and the upload beside a live reception (--upload).
// In:  an open archive (or its path), the settings (conf.ini under the command line's options),
//      SIGINT/SIGTERM. Out: the lines --help describes on stdout and stderr, the exit status.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/Archive.h"
#include "archive/ArchiveImport.h"
#include "input/FrameTap.h"
#include "network/SatnogsSettings.h"
#include "network/UploadWorker.h"

namespace plovantis::cli {

// A setting given on the command line: its conf.ini key, its value, the option's name.
struct SettingOption {
    std::string key;
    std::string value;
    std::string option;
};

// conf.ini's settings (each value it refuses said on stderr), then the options over them.
SatnogsSettings SettingsWithOptions(const std::vector<SettingOption>& options);

struct SendQueueOptions {
    double timeoutSeconds = 60;
    bool dryRun = false;
    bool retryHeld = false;  // the held frames wait again at once
};

// Sends the archive's queue: 0 when it is empty at the end, 1 otherwise (how many still wait on
// stderr).
int SendQueue(Archive& archive, const SatnogsSettings& settings, const SendQueueOptions& options);

// Fetches the range into the archive, as an import of the database's export of that range
// would put it: 0 when the whole range came, 1 when not (where it stopped on stderr).
int FetchIntoArchive(Archive& archive, const SatnogsSettings& settings, std::int64_t from,
                     std::int64_t to, const ImportSettings& importSettings);

// The upload beside a live reception: the archive's tap, which wakes the sender after each
// frame it queued.
class LiveUpload final : public FrameTap {
  public:
    LiveUpload(ArchiveImport& import, const std::string& archivePath, SatnogsSettings settings);
    ~LiveUpload() override;
    LiveUpload(const LiveUpload&) = delete;
    LiveUpload& operator=(const LiveUpload&) = delete;

    void beginSource(std::string_view source) override { import_.beginSource(source); }
    void heard(const HeardFrame& frame) override;
    void endSource(bool readWhole) override { import_.endSource(readWhole); }
    // The capture read again at a restart: queued in larger transactions, sent once committed.
    void rereading(bool on) override;
    void capturing(std::string_view capturePath) override { import_.capturing(capturePath); }
    // Frames that waited for the archive and are now in it go to the sender too.
    void tick() override;
    // Ends the sender at once; what is not sent stays queued.
    void stop();

  private:
    class Reports;
    ArchiveImport& import_;
    std::unique_ptr<Reports> reports_;
    std::unique_ptr<UploadWorker> worker_;
};

}  // namespace plovantis::cli
