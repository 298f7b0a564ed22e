#pragma once
// Live reception: what a modem link delivers, recorded and decoded as it arrives. The link is
// the link layer's (input/links/), run by the window's or the CLI's event loop.
// In:  received KISS bytes cut anywhere, or whole frames (a link that frames them itself, AGW),
//      the loss of the link, and a clock for the reception times (injected, so tests fix it).
// Out: the capture file: for every data frame (command byte's low nibble 0) a time frame
//      (command 9, "YYYY-MM-DD HH:MM:SS" UTC) and then the frame, each as FEND, escaped frame,
//      FEND, appended and flushed; then both frames through the one FrameDispatcher, exactly as
//      reading that file dispatches them. Other command bytes, pieces longer than 64 KiB and
//      frames cut off by a lost connection are counted and go nowhere.
// A capture that exists is read first (as a load of it would) and then appended to, so the state
// after a reception is that of a later load of the whole file. A capture that does not end with a
// FEND (a write cut off by a full disk, a size limit, a crash) first has its cut-off end moved to
// "<capture>.torn-YYYYMMDDTHHMMSSZ" beside it, so that nothing is lost and the next record does
// not glue onto it. Before each record the capture is checked to be still at its path; one that
// was deleted, moved away or replaced is started again at the path, and said so.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/FrameDispatch.h"
#include "input/FrameTap.h"
#include "input/KissFrameReader.h"
#include "platform/AppendFile.h"

namespace plovantis {

// Seconds since 1970-01-01 00:00:00 UTC.
using UtcClock = std::function<std::int64_t()>;
std::int64_t SystemUtcSeconds();

// "YYYY-MM-DD HH:MM:SS" of a UTC time (years 0 to 9999).
std::string UtcTimeText(std::int64_t secondsSinceEpoch);

struct LiveCounts {
    std::int64_t recorded = 0;       // data frames written to the capture and dispatched
    std::int64_t beacons = 0;        // the 91-byte frames among them
    std::int64_t otherCommands = 0;  // frames whose command byte's low nibble is not 0
    std::int64_t oversized = 0;      // pieces longer than kLiveFrameLimit, discarded
    // Pieces cut off by a lost connection: the frame in progress when it was lost, and bytes
    // before the first FEND of a connection (its first frame is trusted only once a FEND opens it).
    std::int64_t cutOff = 0;
};

struct LiveOutcome {
    bool ok = true;
    std::string reason;  // the system's reason when !ok ("Permission denied", "is a folder")
};

// What the capture says on its way that is no failure (a cut-off end moved aside, a capture
// started again); by default an information box through the listener.
using LiveNotice = std::function<void(const std::string& text)>;

// The longest frame a peer may send; a longer piece is discarded up to its FEND.
inline constexpr std::size_t kLiveFrameLimit = 64 * 1024;

class LiveCapture {
  public:
    // With a stream, beacons go to it instead of the store (plovantis-decode --kiss-tcp).
    LiveCapture(Module1& m, CoreListener& listener, UtcClock clock = SystemUtcSeconds,
                const BeaconStream* stream = nullptr);
    ~LiveCapture();
    LiveCapture(const LiveCapture&) = delete;
    LiveCapture& operator=(const LiveCapture&) = delete;

    void setNoticeSink(LiveNotice sink) { notice_ = std::move(sink); }
    // Every recorded frame also goes to the tap, right after it is written to the capture, with
    // its reception time and `source` (the link, "kiss-tcp host:port"); what the capture held
    // already goes there too when it is opened, the capture's path as its source.
    void setTap(FrameTap* tap, std::string source);

    // Opens the capture for appending (it must be a regular file or none), moves a cut-off end
    // aside, then reads what it holds already. Nothing is dispatched when the opening fails.
    // A stop asked through the listener ends the reading early (the outcome is still ok).
    LiveOutcome open(const std::string& path);
    bool isOpen() const { return file_.isOpen(); }
    const std::string& path() const { return path_; }

    // Received bytes. False once the capture could not be written (see error()); the frame
    // that failed and everything after it is then neither written nor dispatched.
    bool feed(std::span<const std::uint8_t> bytes);
    // One whole frame, its KISS command byte first (a link that frames itself). The same as
    // feeding it FEND-framed, without waiting for a FEND. False as feed().
    bool feedFrame(std::span<const std::uint8_t> frame);
    // The connection ended: a frame in progress is dropped; the next connection's frames count
    // from its first FEND.
    void connectionLost();
    // Ends the reception: drops a frame in progress, shows the latest call sign, closes the
    // file. Not ok when the path no longer names the file written (deleted or moved away since
    // the last record). Safe to call more than once.
    LiveOutcome close();
    // After close(): a capture that this open() created and that nothing was recorded into is
    // removed, so that a reception which never received a frame leaves no empty file behind. A
    // capture that existed before stays, whatever it holds. True when it was removed.
    bool removeIfNothingReceived();

    const LiveCounts& counts() const { return counts_; }
    // The reason when writing the capture failed; empty otherwise.
    const std::string& error() const { return error_; }

  private:
    void onFrame(std::span<const std::uint8_t> kept, std::uint64_t length);
    bool record(std::span<const std::uint8_t> timeFrame, std::span<const std::uint8_t> frame);
    bool openFile();
    bool moveCutOffEnd();
    void say(const std::string& text);

    Module1& m_;
    CoreListener& listener_;
    UtcClock clock_;
    const BeaconStream* stream_;
    FrameDispatcher dispatcher_;
    KissFrameReader reader_;
    LiveNotice notice_;
    std::string path_;
    bool created_ = false;  // the capture did not exist before open()
    AppendFile file_;
    std::string error_;
    LiveCounts counts_;
    // Bytes up to the next FEND go: the rest of an oversized piece, or a connection's start.
    enum class Skip { None, Oversized, ConnectionStart };
    Skip skip_ = Skip::ConnectionStart;
    std::vector<std::uint8_t> out_;   // the bytes of one record, reused
    std::vector<std::uint8_t> time_;  // the time frame, reused
    FrameTap* tap_ = nullptr;
    std::string tapSource_;
};

}  // namespace plovantis
