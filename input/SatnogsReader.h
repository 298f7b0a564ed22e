#pragma once
// SatNOGS exports into the shared state.
// In:  the text the SatNOGS database exports: one received frame a line, newest first,
//      "time|hex|..." (further fields name observer and station and are not read).
// Out: per file, its readable lines ordered by time (oldest first; equal times in the reverse of
//      their file order). A line whose frame was not decoded before in this load goes through the
//      one FrameDispatcher as a capture would give it: a time frame with the line's time text,
//      then the data frame [0] + bytes. A frame decoded before (another station heard the same
//      transmission) is counted as a duplicate instead, so the earliest reception is kept. Lines
//      that can't be read are counted, the first one kept by file and line number.
// Memory: all readable lines of one file at a time (per line 40 bytes and at most 513 frame
//      bytes), and the load's hashes of decoded frames (16 bytes per distinct frame). The text is
//      read in 1 MiB blocks and never held whole.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/CaptureFile.h"
#include "input/FrameDispatch.h"
#include "input/FrameHash.h"
#include "input/FrameTap.h"
#include "input/LargeMemory.h"

namespace plovantis {

// A name that ends in ".csv" in any case: read as a SatNOGS export by plovantis-decode.
bool IsSatnogsExportName(std::string_view path);

// Why a line could not be read.
enum class LineFault : std::uint8_t {
    NoSeparator,  // no "|"
    BadTime,      // the time is not "YYYY-MM-DD HH:MM:SS" (or with a "T" in place of the blank)
    EmptyFrame,   // nothing between the first and the second "|"
    OddDigits,    // an odd number of hex digits
    NotHexDigit,  // a character in the frame that is not a hex digit
};
std::string_view LineFaultText(LineFault fault);

// The lines of a load that could not be read: how many, and the first one.
struct UnreadableLines {
    std::uint64_t count = 0;
    std::string path;        // the first one's file
    std::uint64_t line = 0;  // and its line number, from 1
    LineFault fault = LineFault::NoSeparator;
};

// "3 lines could not be read and were skipped. The first is line 7 of /data/week.csv: ..."
std::string UnreadableLinesText(const UnreadableLines& lines);

// One readable line, compact: the sort needs every readable line of a file at once.
struct ExportLine {
    std::uint64_t time = 0;     // the 14 digits of the time as one number: orders as the text does
    std::uint64_t at = 0;       // where the frame's kept bytes start in ExportLines::frames
    std::uint64_t length = 0;   // the frame's whole length, its command byte 0 included
    FrameHash hash;             // of the frame's bytes after the command byte, all of them
    std::uint32_t station = 0;  // the line's last field in ExportLines::stations (0: none)
};

struct ExportLines {
    FlatBuffer<ExportLine> lines;     // the readable lines, in file order
    FlatBuffer<std::uint8_t> frames;  // per line: 0, then its frame's first 512 bytes
    // The texts of the lines' last fields after the frame (the station that heard it), each
    // once; the first is the empty text of a line without one.
    std::vector<std::string> stations{std::string()};
    std::uint64_t unreadable = 0;
    std::uint64_t firstUnreadableLine = 0;  // from 1; 0 while every line was readable
    LineFault firstFault = LineFault::NoSeparator;
    // Whether no readable line is newer than one before it, as the database writes its
    // exports: then the lines are read from the last to the first and nothing is sorted.
    bool newestFirst = true;

    // The kept bytes of a line's frame: the command byte and at most 512 more.
    std::span<const std::uint8_t> kept(const ExportLine& line) const;
};

// "YYYY-MM-DD HH:MM:SS" of an ExportLine::time.
std::string TimeTextOf(std::uint64_t time);

// The incremental line reader: the text of an export in chunks of any size, cut anywhere (a line
// end, a hex pair or the byte-order mark may straddle two chunks), into its readable lines and
// the count of the others. The same lines for every way of cutting the text.
class ExportLineReader {
  public:
    explicit ExportLineReader(const HashKey& key);
    void feed(std::span<const std::uint8_t> text);
    // The end of the text: a last line without a line end is read as a whole line.
    void finish();
    // The lines so far (after finish(): all of them). A line in progress is left out.
    ExportLines take();

  private:
    enum class Phase : std::uint8_t { Time, Hex, HexAfterCr, Rest };

    void parse(const std::uint8_t* p, const std::uint8_t* end);
    const std::uint8_t* parseTime(const std::uint8_t* p, const std::uint8_t* end);
    const std::uint8_t* parseHex(const std::uint8_t* p, const std::uint8_t* end);
    const std::uint8_t* hexEnds(const std::uint8_t* p, const std::uint8_t* end);
    void startFrame();
    void emitDecoded(std::uint8_t byte);
    std::uint8_t* spillRoom(std::size_t& room);
    void endFrame();
    void fault(LineFault why);
    void nextLine();
    void takeField(const std::uint8_t* p, const std::uint8_t* end);

    HashKey key_;
    ExportLines out_;
    Phase phase_ = Phase::Time;
    std::uint64_t lineNumber_ = 1;
    std::uint8_t bomMatched_ = 0;
    bool bomDone_ = false;
    // the time field
    std::uint32_t timeChars_ = 0;  // counted up to 20
    bool timeBad_ = false;
    bool firstCharCr_ = false;
    std::uint64_t time_ = 0;
    // the frame field
    std::uint8_t* frame_ = nullptr;  // room for this line's kept bytes in out_.frames
    std::size_t kept_ = 0;           // frame bytes kept after the command byte
    std::uint64_t digits_ = 0;
    std::uint8_t pendingDigit_ = 0;  // the first digit of a pair cut by a chunk end
    bool longFrame_ = false;         // more than the kept bytes: hashed as it goes
    SipHash128 longHash_;
    std::array<std::uint8_t, 4096>
        spill_;  // decoded bytes past the kept ones, on their way to the hash
    // the fields after the frame of a readable line: the last one so far, and the texts seen
    bool lineRead_ = false;
    std::string field_;
    std::unordered_map<std::string, std::uint32_t> stationIndex_;
};

// One SatNOGS load: the caller makes one per load and reads its files through read() (bound into
// LoadSteps by reader()), so duplicates are found across the files of the load.
class SatnogsLoad {
  public:
    SatnogsLoad();  // with a key drawn at random
    explicit SatnogsLoad(const HashKey& key);

    // With a tap, every readable line goes to it first, duplicates included, with its time
    // and its last field as the station.
    ReadOutcome read(Module1& m, const std::string& path, CoreListener& listener,
                     const BeaconStream* stream = nullptr, FrameTap* tap = nullptr);
    CaptureReader reader();

    // Of the file read last.
    std::uint64_t fileDuplicates() const { return fileDuplicates_; }
    const UnreadableLines& fileUnreadable() const { return fileUnreadable_; }
    // Of the whole load so far.
    const UnreadableLines& loadUnreadable() const { return loadUnreadable_; }

  private:
    ReadOutcome readLines(Module1& m, const std::string& path, CoreListener& listener,
                          const BeaconStream* stream, FrameTap* tap);

    HashKey key_;
    SeenFrames seen_;
    std::uint64_t fileDuplicates_ = 0;
    UnreadableLines fileUnreadable_;
    UnreadableLines loadUnreadable_;
};

}  // namespace plovantis
