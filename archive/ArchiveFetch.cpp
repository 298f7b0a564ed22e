#include "archive/ArchiveFetch.h"

#include <set>

#include "archive/UploadQueue.h"
#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/FrameTap.h"
#include "input/KissReader.h"

namespace plovantis {

FetchArchived ArchiveFetchedFrames(Archive& archive, const std::string& url,
                                   const std::vector<FetchedFrame>& newestFirst, bool readWhole,
                                   const ImportSettings& settings) {
    ImportSettings noQueue = settings;
    noQueue.queueUpload = false;  // frames of the network never go back to it
    ArchiveImport import(archive, noQueue);
    import.beginSource("satnogs-db " + url);
    FetchArchived result;
    std::vector<std::uint8_t> kept;
    for (auto frame = newestFirst.rbegin(); frame != newestFirst.rend(); ++frame) {
        const std::optional<std::int64_t> time =
            frame->time.size() == 19 ? UtcSecondsOfText(frame->time) : std::nullopt;
        if (!time) {
            ++result.unreadable;
            continue;
        }
        kept.assign(1, 0);  // the KISS command byte of a data frame, as an export line gets it
        kept.insert(kept.end(), frame->frame.begin(), frame->frame.end());
        import.heard({kept, kept.size(), time, frame->observer});
    }
    import.endSource(readWhole);
    result.ok = import.finish();
    result.error = import.error();
    result.counts = import.totalCounts();
    return result;
}

namespace {

// The frames a queueing import would look at.
class QueueCandidates final : public FrameTap {
  public:
    explicit QueueCandidates(const ImportSettings& settings) : settings_(settings) {}
    void beginSource(std::string_view) override {}
    void endSource(bool) override {}
    void heard(const HeardFrame& frame) override {
        const bool satellite = FrameKindOf(frame.length) != FrameKind::Other;
        if (!satellite || frame.kept.size() != frame.length || !frame.time ||
            !frame.station.empty() ||
            (!settings_.satelliteCall.empty() &&
             !SourceCallSign(frame.kept).starts_with(settings_.satelliteCall))) {
            return;
        }
        frames.emplace(frame.kept.begin() + 1, frame.kept.end());
    }
    std::set<std::vector<std::uint8_t>> frames;

  private:
    const ImportSettings& settings_;
};

}  // namespace

std::optional<std::int64_t> CountFramesToQueue(Archive& archive, const std::string& capture,
                                               const ImportSettings& settings,
                                               std::string& reason) {
    QueueCandidates candidates(settings);
    Module1 m;
    StartLoad(m);
    NullListener listener;
    const ReadOutcome read = ReadKissFile(m, capture, listener, &TapOnly(), &candidates);
    if (!read.ok) {
        reason = read.reason;
        return std::nullopt;
    }
    UploadQueueWriter queue(archive.db());
    std::int64_t count = 0;
    for (const std::vector<std::uint8_t>& frame : candidates.frames) {
        const std::optional<bool> before = queue.queuedBefore(frame);
        if (!before) {
            reason = archive.errorText();
            return std::nullopt;
        }
        if (!*before) ++count;
    }
    return count;
}

}  // namespace plovantis
