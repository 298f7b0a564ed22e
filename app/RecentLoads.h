#pragma once
// What the window remembers between runs: the last loads (File > Recent Files) and the folder
// each file dialog was last used in. Kept with QSettings under the program's own name, never in
// conf.ini (which stays read-only).

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "input/LoadCaptures.h"

namespace plovantis {

// How the files of a load are read: all as one format (a load from an Open entry), or each by
// its name (a load from the command line or a drop).
enum class LoadKind { Kiss, Satnogs, ByName };

struct RecentLoad {
    LoadKind kind = LoadKind::ByName;
    QStringList files;  // full paths
    bool operator==(const RecentLoad&) const = default;
};

inline constexpr int kRecentLoadCount = 10;

// Newest first.
std::vector<RecentLoad> ReadRecentLoads();
// Puts the load first; an equal entry further down goes, and the list keeps kRecentLoadCount.
void RememberLoad(const RecentLoad& load);

// The dialog's last folder (empty before its first use). dialog names it: "kiss", "satnogs",
// "export".
QString LastFolder(const QString& dialog);
void RememberFolder(const QString& dialog, const QString& folder);

}  // namespace plovantis
