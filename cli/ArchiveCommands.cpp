/*
 * Runs the command line's archive jobs: it refuses a run whose files would collide with the
 * archive, imports captures into it, and exports its beacons, lists its passes, backs it up or
 * forgets a source. Every job takes an opened Archive and returns the process's exit code: 0 on
 * success, 1 on a read or write failure, 2 for a usage error and 3 for an import that found no
 * beacon. Diagnostics go through Say to standard error, and results go to standard output, so the
 * two streams can be read apart.
 */
#include "ArchiveCommands.h"

#include <iostream>

#include "ImportProgress.h"
#include "archive/ArchivePaths.h"
#include "decoding/CoreListener.h"
#include "decoding/Decoder.h"
#include "decoding/Module1.h"
#include "input/BatchLoad.h"
#include "input/FrameTap.h"
#include "input/KissReader.h"
#include "input/LiveCapture.h"
#include "input/NoBeaconFiles.h"
#include "input/SatnogsReader.h"
#include "output/AtomicFile.h"
#include "output/ControlEscapes.h"
#include "output/Exports.h"

namespace plovantis::cli {

namespace {

// Every diagnostic carries the program's name as a prefix, so it can be told apart from the
// results printed on standard output.
void Say(const std::string& message) {
    std::cerr << "plovantis-decode: " << message << '\n';
}

// A reader on a read-only medium sees the file as it stands; said, since it is not the usual
// way of reading.
void SayHowRead(const Archive& archive) {
    if (archive.readAsItStands()) {
        Say("the archive " + archive.path() +
            " is on a read-only medium: it is read as the file stands");
    }
}

}  // namespace

// Returns no value when the run may go ahead, or exit code 2 once the first collision is reported.
// "-" (a standard stream) never counts as the archive. The daily-archive check applies only when
// files.rotateDaily is set.
std::optional<int> RefuseArchiveAsOtherFile(const std::optional<std::string>& archive,
                                            const RunFiles& files) {
    if (!archive) return std::nullopt;
    constexpr int kUsage = 2;
    const auto is = [&](const std::string& path) {
        return path != "-" && IsArchiveFile(*archive, path);
    };
    const auto isDaily = [&](const std::string& path) {
        return files.rotateDaily && IsDailyArchiveFile(*archive, path);
    };
    const std::string named = "the archive " + *archive;
    for (const std::string& input : files.inputs) {
        if (is(input)) {
            Say(input + " is " + named + ", not a capture; nothing was read or written");
            return kUsage;
        }
    }
    // The capture is checked against both the archive and its daily files, since receiving would
    // write into it.
    if (files.capture && (is(*files.capture) || isDaily(*files.capture))) {
        Say("the capture file " + *files.capture + " would be " + named +
            "; nothing was received (name another file with --capture or --archive)");
        return kUsage;
    }
    if (files.copy && is(*files.copy)) {
        Say("the copy " + *files.copy + " would be " + named + " itself");
        return kUsage;
    }
    // The outputs a run writes without -o: beside the capture, or beside the last file loaded.
    std::vector<std::string> outputs;
    if (files.output) {
        outputs.push_back(*files.output);
    } else if (files.capture) {
        outputs.push_back(BeaconExportPath(*files.capture, files.format));
        // A rotated capture's output: its name with the output's extension.
        const std::size_t nameStart = files.capture->find_last_of("/\\") + 1;
        const std::size_t dot = files.capture->rfind('.');
        // Worked example: "/d/pass.kss" gives "/d/pass.csv". For "a.b/cap", the dot lies before
        // the name (dot 1, nameStart 4), so the whole path is kept and becomes "a.b/cap.csv".
        outputs.push_back((dot == std::string::npos || dot <= nameStart
                               ? *files.capture
                               : files.capture->substr(0, dot)) +
                          (files.format == BeaconFormat::JsonLines ? ".jsonl" : ".csv"));
    } else if (!files.inputs.empty()) {
        // The inputs are sorted into load order, and the last file loaded is the one the output is
        // named after.
        std::vector<std::string> sorted = files.inputs;
        SortLoadList(sorted);
        outputs.push_back(BeaconExportPath(sorted.back(), files.format));
    }
    for (const std::string& output : outputs) {
        if (is(output) || isDaily(output)) {
            Say("the output " + output + " would overwrite " + named +
                "; nothing was read or written (name another file with -o or --archive)");
            return kUsage;
        }
    }
    return std::nullopt;
}

// Worked example: 12 beacons, 3 new, nothing else and no queueing gives "x.kss: 12 beacons, 3
// new". The extended and untimed counts are added only when they are non-zero, and the queued
// count only when queueing.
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

// Every file goes through the same ArchiveImport and progress display. A file that cannot be read
// is reported, makes the result 1 and is skipped. An archive failure stops the loop, and finish()
// is still called afterwards to report it.
int ImportFiles(Archive& archive, const std::vector<std::string>& files,
                std::optional<CaptureFormat> format, const ImportSettings& settings) {
    ArchiveImport import(archive, settings);
    ImportProgress progress(std::cerr, StandardErrorIsTerminal(), files);
    ImportProgressListener listener(progress);
    CountingTap tap(import, progress);
    int result = 0;
    bool anyBeacon = false;
    for (const std::string& path : files) {
        progress.beginFile();
        // Each file on its own: no time and no duplicate carries over from another one.
        Module1 m;
        StartLoad(m);
        const bool isExport =
            format ? *format == CaptureFormat::Satnogs : IsSatnogsExportName(path);
        // A SatNOGS export's frames came from the network, so they are archived but never queued
        // for upload.
        SatnogsLoad satnogs;
        // Frames that came from the network never go back to it.
        const bool queueing = settings.queueUpload && !isExport;
        if (settings.queueUpload && isExport) {
            Say(path + " is a SatNOGS export: its frames are archived, not queued for upload");
        }
        import.setQueueUpload(queueing);
        // The frames reach the archive through the CountingTap, which hands them to the import and
        // counts them for the progress display; the listener only reports progress.
        const ReadOutcome read = isExport ? satnogs.read(m, path, listener, &TapOnly(), &tap)
                                          : ReadKissFile(m, path, listener, &TapOnly(), &tap);
        if (!read.ok) {
            progress.endFile();
            Say("cannot read " + path + ": " + read.reason);
            result = 1;
            continue;
        }
        // Once the archive has failed, no further file is read; the error is reported by finish()
        // below.
        if (!import.ok()) break;
        std::cout << ImportLine(path, import.sourceCounts(), queueing) << std::endl;
        progress.endFile();
        if (isExport && satnogs.fileUnreadable().count > 0) {
            Say(UnreadableLinesText(satnogs.fileUnreadable()));
        }
        // Warned as a load warns: most likely the wrong file, or the other format.
        const ImportCounts& counts = import.sourceCounts();
        // A file read without error but yielding no beacon and no extended beacon gets a warning
        // that hints at what its content looks like.
        if (counts.beacons + counts.extendedBeacons == 0) {
            Say("warning: " +
                NoBeaconLine({path, SniffContent(path, isExport ? CaptureFormat::Satnogs
                                                                : CaptureFormat::Kiss)},
                             HintAudience::CommandLine));
        } else {
            anyBeacon = true;
        }
    }
    if (!import.finish()) {
        Say("the archive " + archive.path() + " " + import.error());
        result = 1;
    }
    // A year's import leaves its last transactions in the -wal: moved into the archive now, so no
    // large -wal stays beside it while another program (the window) keeps the archive open.
    archive.checkpoint();
    // As a load: 3 when every file was read and none gave a beacon (1 takes precedence).
    if (result == 0 && !anyBeacon) return 3;
    return result;
}

// from and to pass through to the archive's query as given; with no value, that bound is not
// passed. An output of "-" writes to standard output. When the file cannot be opened, the beacon
// reading is skipped and commit() reports the failure.
int ExportBeacons(Archive& archive, std::optional<std::int64_t> from,
                  std::optional<std::int64_t> to, const std::string& output, char decimalPoint,
                  BeaconFormat format) {
    SayHowRead(archive);
    std::optional<AtomicFileWriter> file;
    if (output == "-") {
        file.emplace(stdout, output);
    } else {
        file.emplace(output);
    }
    if (!file->failed()) {
        BeaconLinesWriter writer(*file, format, decimalPoint);
        BeaconRecord record;
        // A frame zeroed once: the archived bytes are copied in from offset 1 on, so byte 0 stays
        // zero and the decoder sees the frame layout it expects.
        std::array<std::uint8_t, kBeaconLength> frame{};
        std::string reason;
        const bool read = archive.exportBeacons(
            from, to,
            [&](std::optional<std::int64_t> time, std::span<const std::uint8_t> bytes) {
                // A beacon with no time gets an empty time field.
                record.Time = time ? UtcTimeText(*time) : std::string();
                // The values are cleared for every beacon, so no value from the previous record
                // can stay in a field this frame does not set.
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

// Prints one line per pass: start and end in UTC, the beacon count, and the station with its
// control characters escaped, so a station name cannot break the line.
int ListPasses(Archive& archive) {
    SayHowRead(archive);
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
    SayHowRead(archive);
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
    if (counts && !counts->found) {
        const std::string absolute = AbsoluteSourcePath(source);
        if (absolute != source) counts = archive.forget(absolute, reason);
    }
    // No counts at all means the archive could not be written; counts with found false means the
    // source does not exist in it.
    if (!counts) {
        Say("cannot write the archive " + archive.path() + ": " + reason);
        return 1;
    }
    // A typo must not read as "done".
    if (!counts->found) {
        Say(source + " is not a source in the archive " + archive.path() +
            "; nothing was forgotten");
        return 1;
    }
    std::cout << source << ": " << counts->receptions << " receptions and " << counts->frames
              << " frames forgotten\n";
    return 0;
}

}  // namespace plovantis::cli
