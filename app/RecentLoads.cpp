/*
 * Keeps two things in QSettings: the recent-loads list and each dialog's last folder.
 * ReadRecentLoads walks the "recentLoads" array. It skips entries it cannot use and stops once it
 * has kRecentLoadCount. RememberLoad rereads that list, moves the load to the front, trims the
 * list and rewrites the whole array. Kinds are stored as the words KindName writes, so
 * KindFromName must accept exactly those words.
 */
#include "RecentLoads.h"

#include <QSettings>
#include <algorithm>

namespace plovantis {

namespace {

const QString kRecentKey = QStringLiteral("recentLoads");

// ByName leaves the switch and takes the return after it, so every enum value gets a word.
QString KindName(LoadKind kind) {
    switch (kind) {
        case LoadKind::Kiss:
            return QStringLiteral("kiss");
        case LoadKind::Satnogs:
            return QStringLiteral("satnogs");
        case LoadKind::ByName:
            break;
    }
    return QStringLiteral("byName");
}

// Any other word gives nullopt, which ReadRecentLoads treats as an entry to skip.
std::optional<LoadKind> KindFromName(const QString& name) {
    if (name == QStringLiteral("kiss")) return LoadKind::Kiss;
    if (name == QStringLiteral("satnogs")) return LoadKind::Satnogs;
    if (name == QStringLiteral("byName")) return LoadKind::ByName;
    return std::nullopt;
}

}  // namespace

std::vector<RecentLoad> ReadRecentLoads() {
    QSettings settings;
    std::vector<RecentLoad> loads;
    const int size = settings.beginReadArray(kRecentKey);
    // Only kept entries count toward kRecentLoadCount; skipped ones don't.
    for (int i = 0; i < size && static_cast<int>(loads.size()) < kRecentLoadCount; ++i) {
        settings.setArrayIndex(i);
        const std::optional<LoadKind> kind =
            KindFromName(settings.value(QStringLiteral("kind")).toString());
        const QStringList files = settings.value(QStringLiteral("files")).toStringList();
        // An entry that another version wrote, or that was edited by hand, is left out.
        if (!kind || files.isEmpty()) continue;
        loads.push_back({*kind, files});
    }
    settings.endArray();
    return loads;
}

void RememberLoad(const RecentLoad& load) {
    if (load.files.isEmpty()) return;
    std::vector<RecentLoad> loads = ReadRecentLoads();
    // Equality (the defaulted operator==) means the same kind and the same files in the same
    // order. Reopening a load therefore moves it up rather than listing it twice. Example: 10
    // entries plus a new load make 11 after the insert, and the resize drops the oldest.
    loads.erase(std::remove(loads.begin(), loads.end(), load), loads.end());
    loads.insert(loads.begin(), load);
    if (static_cast<int>(loads.size()) > kRecentLoadCount) loads.resize(kRecentLoadCount);
    QSettings settings;
    // Clearing the key first means no index beyond the new size survives from a longer earlier
    // list.
    settings.remove(kRecentKey);
    settings.beginWriteArray(kRecentKey, static_cast<int>(loads.size()));
    for (int i = 0; i < static_cast<int>(loads.size()); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("kind"),
                          KindName(loads[static_cast<std::size_t>(i)].kind));
        settings.setValue(QStringLiteral("files"), loads[static_cast<std::size_t>(i)].files);
    }
    settings.endArray();
}

QString LastFolder(const QString& dialog) {
    return QSettings().value(QStringLiteral("lastFolder/") + dialog).toString();
}

void RememberFolder(const QString& dialog, const QString& folder) {
    // An empty folder is not stored, so LastFolder keeps giving the previous one.
    if (folder.isEmpty()) return;
    QSettings().setValue(QStringLiteral("lastFolder/") + dialog, folder);
}

}  // namespace plovantis
