#pragma once
// The history window's reads on a thread of their own: the archive is opened, read and reduced
// there, so the window keeps painting and answering while a year is read.
// In:  the opener of the source (run first, on the reader's thread); work items, each a function
//      of the source (null when there is none) run in order.
// Out: each work item's result handed to its continuation on the window's thread, in order;
//      busyChanged while items are queued or running. Only the reader's thread touches the source.

#include <QObject>
#include <QThread>
#include <functional>
#include <memory>
#include <string>

#include "archive/HistorySource.h"

namespace plovantis {

class HistoryReader : public QObject {
    Q_OBJECT
  public:
    using Opener = std::function<std::unique_ptr<HistorySource>(std::string& problem)>;

    explicit HistoryReader(QObject* parent = nullptr);
    // Lets the running item finish, drops the queued ones and then the source.
    ~HistoryReader() override;

    // Runs work(source) on the reader's thread, then done(result) on this object's thread.
    template <typename Work, typename Done>
    void run(Work work, Done done) {
        using Result = decltype(work(static_cast<HistorySource*>(nullptr)));
        begin();
        QMetaObject::invokeMethod(
            worker_,
            [this, work, done]() {
                auto result = std::make_shared<Result>(work(source_.get()));
                QMetaObject::invokeMethod(
                    this,
                    [this, result, done]() {
                        done(std::move(*result));
                        end();
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }
    // Opens the source; the first item the reader runs.
    template <typename Done>
    void open(Opener opener, Done done) {
        run(
            [this, opener](HistorySource*) {
                std::string problem;
                source_ = opener ? opener(problem) : nullptr;
                return problem;
            },
            std::move(done));
    }
    bool busy() const { return pending_ > 0; }

  signals:
    void busyChanged(bool busy);

  private:
    void begin();
    void end();

    QThread thread_;
    QObject* worker_ = nullptr;  // lives on thread_: the items run as its queued calls
    std::unique_ptr<HistorySource> source_;
    int pending_ = 0;
};

}  // namespace plovantis
