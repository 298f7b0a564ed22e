#pragma once
// The window's side of InfluxDB: with INFLUX=YES (and an archive), the live writer
// (archive/InfluxProgress.h) runs beside the window from the start, in the background: it brings
// the destination to the archive, then writes what each reception and load archives, told by the
// archive worker after each frame. The status line of a reception adds the points written.
// In:  conf.ini's INFLUX_* settings and NORAD_ID, the token from the environment or its file.
// Out: the writer, a text for the status line, and one message box when the settings cannot be
//      used (naming conf.ini).

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QTimer;
class QWidget;

namespace plovantis {

class Dialogs;
class InfluxLiveWriter;
class WindowArchive;

class InfluxFeed : public QObject {
    Q_OBJECT
  public:
    // archive: null with ARCHIVE=NO (nothing to write from then).
    InfluxFeed(const QString& confIniPath, std::optional<std::int64_t> noradId,
               WindowArchive* archive, QWidget& window, Dialogs& dialogs);
    ~InfluxFeed() override;  // the writer's last pass, briefly; after the archive worker
    InfluxFeed(const InfluxFeed&) = delete;
    InfluxFeed& operator=(const InfluxFeed&) = delete;

    bool running() const { return writer_ != nullptr; }
    // ", InfluxDB: N written", or the writer's latest problem while it waits; empty without
    // INFLUX=YES.
    QString statusText();

  signals:
    // The count or the problem changed: time to show the status line again (looked at every
    // second, since points are written while no beacon arrives).
    void statusChanged();

  private:
    std::unique_ptr<InfluxLiveWriter> writer_;
    std::shared_ptr<std::atomic<InfluxLiveWriter*>> toTell_;
    std::mutex mutex_;
    std::string problem_;  // said by the writer's thread, cleared when it writes again
    QString shown_;
};

}  // namespace plovantis
