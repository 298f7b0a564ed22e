#include "output/Exports.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "decoding/Channels.h"
#include "decoding/ViewText.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace plovantis {

// --- Export names ---

std::string ExportStem(std::string_view currentFile) {
    const std::size_t separator = currentFile.find_last_of("/\\");
    const std::size_t nameStart = separator == std::string_view::npos ? 0 : separator + 1;
    const std::size_t dot = currentFile.find('.', nameStart);
    return std::string(currentFile.substr(0, dot));
}

std::string CsvExportPath(std::string_view currentFile) {
    return ExportStem(currentFile).append(kCsvSuffix);
}

std::string TlmExportPath(std::string_view currentFile) {
    return ExportStem(currentFile).append(kTlmSuffix);
}

std::string PadRight(std::string_view text, std::int16_t width) {
    std::string padded(text);
    if (width > 0 && padded.size() < static_cast<std::size_t>(width)) {
        padded.append(static_cast<std::size_t>(width) - padded.size(), ' ');
    }
    return padded;
}

ChannelTexts ChannelCaptions() {
    ChannelTexts captions;
    for (int k = 0; k < kChannelCount; ++k) captions[k] = std::string(kChannels[k].caption);
    return captions;
}

ChannelTexts ChannelUnits() {
    ChannelTexts units;
    for (int k = 0; k < kChannelCount; ++k) units[k] = std::string(kChannels[k].unit);
    return units;
}

// --- CSV ---

void AppendCsvHeader(std::string& out, const ChannelTexts& captions) {
    out += "time;";
    for (const std::string& caption : captions) {
        out += caption;
        out += ';';
    }
    out += kLineEnd;
}

void AppendCsvBeaconLine(std::string& out, const BeaconRecord& beacon, char decimalPoint) {
    out += beacon.Time;
    out += ';';
    for (double value : beacon.Value) {
        out += NumberText(value, decimalPoint);
        out += ';';
    }
    out += kLineEnd;
}

std::string BuildCsv(const BeaconStore& store, std::int32_t count, const ChannelTexts& captions,
                     char decimalPoint) {
    std::string csv;
    AppendCsvHeader(csv, captions);
    for (std::int32_t n = 1; n <= count; ++n) {
        // The decoder never counts past the store, so every slot up to count exists.
        if (const BeaconRecord* beacon = store.slot(n)) {
            AppendCsvBeaconLine(csv, *beacon, decimalPoint);
        }
    }
    return csv;
}

// --- TLM ---

namespace {
constexpr std::int16_t kCaptionWidth = 20;
constexpr std::int16_t kValueWidth = 10;
constexpr std::int16_t kUnitWidth = 8;
constexpr std::string_view kPairSeparator = " |  ";

void AppendTlmCell(std::string& out, const ChannelTexts& captions, const ChannelTexts& valueTexts,
                   const ChannelTexts& units, int channel) {
    out += PadRight(captions[channel], kCaptionWidth);
    out += PadRight(valueTexts[channel], kValueWidth);
    out += PadRight(units[channel], kUnitWidth);
}
}  // namespace

std::string BuildTlm(const ChannelTexts& captions, const ChannelTexts& valueTexts,
                     const ChannelTexts& units) {
    std::string tlm;
    tlm += kTlmBanner;
    tlm += kLineEnd;
    tlm.append(kTlmRuleWidth, '=');
    tlm += kLineEnd;
    tlm += kLineEnd;
    for (int i = 0; i + 1 < kChannelCount; i += 2) {
        AppendTlmCell(tlm, captions, valueTexts, units, i);
        tlm += kPairSeparator;
        AppendTlmCell(tlm, captions, valueTexts, units, i + 1);
        tlm += kLineEnd;
    }
    // 51 channels leave the last one without a partner; it gets the left half of a line.
    AppendTlmCell(tlm, captions, valueTexts, units, kChannelCount - 1);
    tlm += kLineEnd;
    return tlm;
}

// --- Atomic writing ---

namespace {
std::string ReasonText(int errorNumber) {
    return std::generic_category().message(errorNumber);
}

int SyncToDisk(std::FILE* file) {
#ifdef _WIN32
    return _commit(_fileno(file));
#else
    return fsync(fileno(file));
#endif
}

int CheckWritable(const std::string& path) {
#ifdef _WIN32
    return _access(path.c_str(), 2);
#else
    return access(path.c_str(), W_OK);
#endif
}

// errno after a failed call, or EIO where the library left it unset.
int LastError() {
    return errno != 0 ? errno : EIO;
}
}  // namespace

AtomicFileWriter::AtomicFileWriter(std::string path) : path_(std::move(path)) {
    if (path_.empty()) {
        fail(ENOENT);
        return;
    }
    // A target that may not be written stays as it is, even though the folder would allow
    // replacing it by a rename.
    std::error_code ec;
    const auto target = std::filesystem::status(path_, ec);
    if (!ec && std::filesystem::exists(target) && !std::filesystem::is_directory(target)) {
        errno = 0;
        if (CheckWritable(path_) != 0) {
            fail(LastError());
            return;
        }
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
        tempPath_ = path_ + suffix;
        errno = 0;
        // "x": never open a file that is already there, ours or anyone's.
        file_ = std::fopen(tempPath_.c_str(), "wbx");
        if (file_ != nullptr) break;
        if (errno != EEXIST) break;
    }
    if (file_ == nullptr) {
        const int reason = LastError();
        tempPath_.clear();
        fail(reason);
        return;
    }
    // A replaced file keeps its permissions, as an in-place overwrite would.
    if (!ec && std::filesystem::is_regular_file(target)) {
        std::filesystem::permissions(tempPath_, target.permissions(),
                                     std::filesystem::perm_options::replace, ec);
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    if (!committed_) discard();
}

void AtomicFileWriter::fail(int errorNumber) {
    if (error_.empty()) error_ = ReasonText(errorNumber);
}

void AtomicFileWriter::discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!tempPath_.empty()) {
        std::error_code ec;
        std::filesystem::remove(tempPath_, ec);
        tempPath_.clear();
    }
}

bool AtomicFileWriter::write(std::string_view bytes) {
    if (failed() || committed_ || file_ == nullptr) return false;
    if (bytes.empty()) return true;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        fail(LastError());
        return false;
    }
    return true;
}

WriteOutcome AtomicFileWriter::commit() {
    if (committed_) return {false, ReasonText(EINVAL)};
    if (!failed() && file_ != nullptr) {
        errno = 0;
        if (std::fflush(file_) != 0) {
            fail(LastError());
        } else if (SyncToDisk(file_) != 0) {
            fail(LastError());
        }
        errno = 0;
        const int closed = std::fclose(file_);
        file_ = nullptr;
        if (closed != 0) fail(LastError());
    }
    if (!failed()) {
        std::error_code ec;
        std::filesystem::rename(tempPath_, path_, ec);
        if (ec) error_ = ec.message();
    }
    if (failed()) {
        discard();
        return {false, error_};
    }
    tempPath_.clear();
    committed_ = true;
    return {true, {}};
}

WriteOutcome WriteFileAtomically(const std::string& path, std::string_view bytes) {
    AtomicFileWriter file(path);
    file.write(bytes);
    return file.commit();
}

CsvWriter::CsvWriter(AtomicFileWriter& file, const ChannelTexts& captions, char decimalPoint)
    : file_(file), decimalPoint_(decimalPoint) {
    AppendCsvHeader(line_, captions);
    file_.write(line_);
}

void CsvWriter::append(const BeaconRecord& beacon) {
    line_.clear();
    AppendCsvBeaconLine(line_, beacon, decimalPoint_);
    file_.write(line_);
    ++rows_;
}

}  // namespace plovantis
