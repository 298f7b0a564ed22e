/*
 * Adapts the core's link runner to Qt's event loop: it opens a TCP socket or a serial port, hands
 * every chunk read to runner_->received, maps Qt's errors onto LinkFailure reports and runs the
 * runner's timers as single-shot QTimers. runner_ is dereferenced by every callback, so it must be
 * set before any link is opened or timer started. Any false answer from the runner calls onFatal,
 * and afterRead runs after each batch of reads. At most one device is open: each open first closes
 * the other.
 */
#include "QtLink.h"

#include <QSerialPort>
#include <QTcpSocket>
#include <QTimer>

namespace plovantis {

QtLink::QtLink(QObject* parent) : QObject(parent) {
    // One single-shot timer per LinkTimer value, indexed by its number; a timeout the runner
    // refuses is fatal.
    for (std::size_t i = 0; i < timers_.size(); ++i) {
        timers_[i] = new QTimer(this);
        timers_[i]->setSingleShot(true);
        const auto timer = static_cast<LinkTimer>(i);
        connect(timers_[i], &QTimer::timeout, this,
                [this, timer] { fatalUnless(runner_->timerExpired(timer)); });
    }
}

QtLink::~QtLink() {
    close();
}

void QtLink::openTcp(const std::string& host, std::uint16_t port) {
    // Closes any earlier socket or port, so only one device is open.
    close();
    socket_ = new QTcpSocket(this);
    socket_->setReadBufferSize(4 * static_cast<qint64>(kLinkReadSize));  // the rest waits in
                                                                         // the system's buffers
    QTcpSocket* socket = socket_;
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        connected_ = true;
        runner_->opened(static_cast<std::intptr_t>(socket->socketDescriptor()));
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readAll(socket); });
    // One handler for a failed connect and a lost link; connected_ tells which.
    connect(socket, &QTcpSocket::errorOccurred, this, &QtLink::tcpFailed);
    socket->connectToHost(QString::fromStdString(host), port);
}

void QtLink::openSerial(const std::string& device, std::uint32_t speed) {
    close();
    serial_ = new QSerialPort(this);
    QSerialPort* serial = serial_;
    serial->setPortName(QString::fromStdString(device));
    // 8N1 without flow control, as TNCs expect.
    serial->setBaudRate(static_cast<qint32>(speed));
    serial->setDataBits(QSerialPort::Data8);
    serial->setParity(QSerialPort::NoParity);
    serial->setStopBits(QSerialPort::OneStop);
    serial->setFlowControl(QSerialPort::NoFlowControl);
    // The open is synchronous; its outcome is reported later from the event loop.
    const bool opened = serial->open(QIODevice::ReadWrite);
    const QString reason = serial->errorString();
    // Reported from the event loop, never from inside the runner's own call.
    QTimer::singleShot(0, this, [this, serial, opened, reason] {
        // The port was closed or replaced meanwhile: the stale report is dropped.
        if (serial_ != serial) return;
        if (!opened) return runner_->failed(LinkFailure::CannotOpen, reason.toStdString());
        connect(serial, &QSerialPort::readyRead, this, [this, serial] { readAll(serial); });
        connect(serial, &QSerialPort::errorOccurred, this, &QtLink::serialFailed);
        runner_->opened();
        // Reads what arrived before readyRead was connected; checked again since opened() may
        // close the port.
        if (serial_ == serial) readAll(serial);
    });
}

bool QtLink::readAll(QIODevice* device) {
    qint64 got = 0;
    // Reads buffer-sized chunks until none is left, handing each to the runner.
    while ((got = device->read(buffer_.data(), static_cast<qint64>(buffer_.size()))) > 0) {
        const bool written = runner_->received(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(buffer_.data()), static_cast<std::size_t>(got)));
        // A chunk the runner refuses is fatal, and false tells the caller to report nothing more.
        if (!written) {
            fatalUnless(false);
            return false;
        }
        if (device != socket_ && device != serial_) break;  // closed by the runner meanwhile
    }
    // Once per batch, also when nothing was read.
    if (afterRead) afterRead();
    return true;
}

void QtLink::tcpFailed() {
    QTcpSocket* socket = socket_;
    if (!socket) return;
    const QAbstractSocket::SocketError error = socket->error();
    const QString reason = socket->errorString();
    // A fatal read already ended the link, so no failure is reported after it.
    if (connected_ && !readAll(socket)) return;  // what came before the end still counts
    if (socket_ != socket) return;
    if (connected_) {
        // A peer's close is Closed without a reason; any other error after connecting is Lost.
        if (error == QAbstractSocket::RemoteHostClosedError)
            return runner_->failed(LinkFailure::Closed);
        return runner_->failed(LinkFailure::Lost, reason.toStdString());
    }
    // Before the connection: a refusal is Refused, anything else CannotOpen with Qt's reason.
    if (error == QAbstractSocket::ConnectionRefusedError)
        return runner_->failed(LinkFailure::Refused);
    runner_->failed(LinkFailure::CannotOpen, reason.toStdString());
}

void QtLink::serialFailed() {
    QSerialPort* serial = serial_;
    // NoError and TimeoutError are not failures of the port.
    if (!serial || serial->error() == QSerialPort::NoError ||
        serial->error() == QSerialPort::TimeoutError)
        return;
    const QString reason = serial->errorString();
    if (!readAll(serial) || serial_ != serial) return;
    runner_->failed(LinkFailure::Lost, reason.toStdString());
}

void QtLink::send(std::span<const std::uint8_t> bytes) {
    // Only a TCP socket is written to.
    if (socket_)
        socket_->write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<qint64>(bytes.size()));
}

void QtLink::close() {
    connected_ = false;
    if (socket_) {
        // Disconnected first so the abort's error signal no longer reaches tcpFailed; deleted
        // later since this may run inside one of its signals.
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    if (serial_) {
        serial_->disconnect(this);
        serial_->close();
        serial_->deleteLater();
        serial_ = nullptr;
    }
}

QTimer* QtLink::timerOf(LinkTimer timer) {
    // Indexed by the enum's value, as the constructor filled the array.
    return timers_[static_cast<std::size_t>(timer)];
}

void QtLink::startTimer(LinkTimer timer, std::int64_t milliseconds) {
    // The milliseconds are narrowed to int, QTimer's interval type.
    timerOf(timer)->start(static_cast<int>(milliseconds));
}

void QtLink::stopTimer(LinkTimer timer) {
    timerOf(timer)->stop();
}

void QtLink::fatalUnless(bool ok) {
    // Without onFatal set, a failure is ignored here.
    if (!ok && onFatal) onFatal();
}

}  // namespace plovantis
