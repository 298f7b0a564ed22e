#include "ArchiveCommands.h"

#include <iostream>

#include "decoding/CoreListener.h"
#include "decoding/Decoder.h"
#include "decoding/Module1.h"
#include "input/FrameTap.h"
#include "input/KissReader.h"
#include "input/LiveCapture.h"
#include "input/SatnogsReader.h"
#include "output/AtomicFile.h"
#include "output/ControlEscapes.h"
#include "output/Exports.h"

namespace plovantis::cli {

namespace {

void Say(const std::string& message) {
    std::cerr << "plovantis-decode: " << message << '\n';
}

}  // namespace

std::string ImportLine(const std::string& path, const ImportCounts& counts, bool queueing) {
    std::string line = path + ": " + std::to_string(counts.beacons) + " beacons, " +
                       std::to_string(counts.newBeacons) + " new";
    if (counts.extendedBeacons > 0) {
        line += ", " + std::to_string(counts.extendedBeacons) + " extended beacons";
    }
    if (counts.withoutTime > 0)
        line += ", " + std::to_string(counts.withoutTime) + " without a time";
    if (queueing) line += ", " + std::to_string(counts.queued) + " queued for upload";
    return line;
}

int ImportFiles(Archive& archive, const std::vector<std::string>& files,
                std::optional<CaptureFormat> format, const ImportSettings& settings) {
    ArchiveImport import(archive, settings);
    NullListener listener;
    int result = 0;
    for (const std::string& path : files) {
        // Each file on its own: no time and no duplicate carries over from another one.
        Module1 m;
        StartLoad(m);
        const bool isExport =
            format ? *format == CaptureFormat::Satnogs : IsSatnogsExportName(path);
        SatnogsLoad satnogs;
        // Frames that came from the network never go back to it.
        const bool queueing = settings.queueUpload && !isExport;
        if (settings.queueUpload && isExport) {
            Say(path + " is a SatNOGS export: its frames are archived, not queued for upload");
        }
        import.setQueueUpload(queueing);
        const ReadOutcome read = isExport ? satnogs.read(m, path, listener, &TapOnly(), &import)
                                          : ReadKissFile(m, path, listener, &TapOnly(), &import);
        if (!read.ok) {
            Say("cannot read " + path + ": " + read.reason);
            result = 1;
            continue;
        }
        if (!import.ok()) break;
        std::cout << ImportLine(path, import.sourceCounts(), queueing) << '\n';
        if (isExport && satnogs.fileUnreadable().count > 0) {
            Say(UnreadableLinesText(satnogs.fileUnreadable()));
        }
    }
    if (!import.finish()) {
        Say("the archive " + archive.path() + " " + import.error());
        result = 1;
    }
    // A year's import leaves its last transactions in the -wal: moved into the archive now, so no
    // large -wal stays beside it while another program (the window) keeps the archive open.
    archive.checkpoint();
    return result;
}

int ExportBeacons(Archive& archive, std::optional<std::int64_t> from,
                  std::optional<std::int64_t> to, const std::string& output, char decimalPoint,
                  BeaconFormat format) {
    std::optional<AtomicFileWriter> file;
    if (output == "-") {
        file.emplace(stdout, output);
    } else {
        file.emplace(output);
    }
    if (!file->failed()) {
        BeaconLinesWriter writer(*file, format, decimalPoint);
        BeaconRecord record;
        std::array<std::uint8_t, kBeaconLength> frame{};
        std::string reason;
        const bool read = archive.exportBeacons(
            from, to,
            [&](std::optional<std::int64_t> time, std::span<const std::uint8_t> bytes) {
                record.Time = time ? UtcTimeText(*time) : std::string();
                record.Value.fill(0);
                std::copy(bytes.begin(), bytes.end(), frame.begin() + 1);
                DecodeBeaconValues(frame, record);
                writer.append(record);
            },
            reason);
        if (!read) {
            Say("cannot read the archive " + archive.path() + ": " + reason);
            return 1;  // the unfinished output goes with the writer
        }
        std::cerr << writer.rows() << " beacons\n";
    }
    const WriteOutcome outcome = file->commit();
    if (!outcome.ok) {
        Say("cannot write " + (output == "-" ? std::string("standard output") : output) + ": " +
            outcome.error);
        return 1;
    }
    if (output != "-") std::cout << output << " has been written\n";
    return 0;
}

int ListPasses(Archive& archive) {
    std::string reason;
    const std::optional<std::vector<Pass>> passes = archive.passes(reason);
    if (!passes) {
        Say("cannot read the archive " + archive.path() + ": " + reason);
        return 1;
    }
    for (const Pass& pass : *passes) {
        std::cout << UtcTimeText(pass.start) << ", " << UtcTimeText(pass.end) << ", "
                  << pass.beacons << ", " << EscapeControls(pass.station) << '\n';
    }
    return 0;
}

int BackupArchive(Archive& archive, const std::string& copy) {
    std::string reason;
    if (!archive.backup(copy, reason)) {
        Say("cannot write " + copy + ": " + reason);
        return 1;
    }
    std::cout << copy << " has been written\n";
    return 0;
}

int ForgetSource(Archive& archive, const std::string& source) {
    std::string reason;
    // The source as archived: an absolute path, or a link's name.
    std::optional<ForgetCounts> counts = archive.forget(source, reason);
    if (counts && counts->receptions == 0) {
        const std::string absolute = AbsoluteSourcePath(source);
        if (absolute != source) counts = archive.forget(absolute, reason);
    }
    if (!counts) {
        Say("cannot write the archive " + archive.path() + ": " + reason);
        return 1;
    }
    std::cout << source << ": " << counts->receptions << " receptions and " << counts->frames
              << " frames forgotten\n";
    return 0;
}

}  // namespace plovantis::cli
