/*
 * Maps each BeaconFormat value to the CSV or JSON Lines code for names, paths, whole files and
 * streaming. BeaconLinesWriter engages exactly one of its two optional writers in its constructor,
 * and append and rows then use whichever one is engaged.
 */
#include "output/BeaconLines.h"

namespace plovantis {

std::string_view BeaconFormatName(BeaconFormat format) {
    return format == BeaconFormat::JsonLines ? "JSON Lines" : "CSV";
}

std::string BeaconExportPath(std::string_view currentFile, BeaconFormat format) {
    return format == BeaconFormat::JsonLines ? JsonExportPath(currentFile)
                                             : CsvExportPath(currentFile);
}

std::string BuildBeaconLines(const BeaconStore& store, std::int32_t count, BeaconFormat format,
                             char decimalPoint) {
    return format == BeaconFormat::JsonLines
               ? BuildJsonLines(store, count)
               : BuildCsv(store, count, ChannelCaptions(), decimalPoint);
}

BeaconLinesWriter::BeaconLinesWriter(AtomicFileWriter& file, BeaconFormat format,
                                     char decimalPoint) {
    // The constructor engages only one writer. A CSV writer writes its header as soon as it is
    // built.
    if (format == BeaconFormat::JsonLines) {
        json_.emplace(file);
    } else {
        csv_.emplace(file, ChannelCaptions(), decimalPoint);
    }
}

void BeaconLinesWriter::append(const BeaconRecord& beacon) {
    // An empty csv_ means the JSON writer was engaged.
    if (csv_) {
        csv_->append(beacon);
    } else {
        json_->append(beacon);
    }
}

}  // namespace plovantis
