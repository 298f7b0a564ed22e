#include "HistoryReader.h"

namespace plovantis {

HistoryReader::HistoryReader(QObject* parent) : QObject(parent) {
    worker_ = new QObject;
    worker_->moveToThread(&thread_);
    thread_.setObjectName(QStringLiteral("history reader"));
    thread_.start();
}

HistoryReader::~HistoryReader() {
    thread_.quit();
    thread_.wait();
    delete worker_;  // its thread has ended: nothing runs on it any more
    source_.reset();
}

void HistoryReader::begin() {
    if (pending_++ == 0) emit busyChanged(true);
}

void HistoryReader::end() {
    if (--pending_ == 0) emit busyChanged(false);
}

}  // namespace plovantis
