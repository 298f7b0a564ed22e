#pragma once
// The window's adapter of the link layer: QTcpSocket, QSerialPort and QTimers in Qt's event
// loop, driving a LinkRunner. Everything a link decides (retry, time-out, messages) is the
// runner's; this only opens, reads, writes and times as it is told.

#include <QObject>
#include <QPointer>
#include <array>
#include <functional>

#include "input/links/Link.h"

class QIODevice;
class QSerialPort;
class QTcpSocket;
class QTimer;

namespace plovantis {

class QtLink final : public QObject, public LinkIo {
    Q_OBJECT
  public:
    explicit QtLink(QObject* parent = nullptr);
    ~QtLink() override;
    void attach(LinkRunner& runner) { runner_ = &runner; }
    // After every batch of reads (the window shows what arrived).
    std::function<void()> afterRead;
    // The runner refused what was received (the capture could not be written).
    std::function<void()> onFatal;
    void openTcp(const std::string& host, std::uint16_t port) override;
    void openSerial(const std::string& device, std::uint32_t speed) override;
    void send(std::span<const std::uint8_t> bytes) override;
    void close() override;
    void startTimer(LinkTimer timer, std::int64_t milliseconds) override;
    void stopTimer(LinkTimer timer) override;

  private:
    // False when the reception must end.
    bool readAll(QIODevice* device);
    void tcpFailed();
    void serialFailed();
    QTimer* timerOf(LinkTimer timer);
    void fatalUnless(bool ok);

    LinkRunner* runner_ = nullptr;
    QPointer<QTcpSocket> socket_;
    QPointer<QSerialPort> serial_;
    bool connected_ = false;
    std::array<QTimer*, 3> timers_{};
    std::array<char, kLinkReadSize> buffer_{};
};

}  // namespace plovantis
