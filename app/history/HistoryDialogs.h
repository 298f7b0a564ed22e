#pragma once
// The history window's questions, save dialogs and message boxes, behind one seam so the window
// tests answer them without a modal window.

#include <QString>

#include "decoding/CoreListener.h"

class QWidget;

namespace plovantis {

class HistoryDialogs {
  public:
    virtual ~HistoryDialogs() = default;
    // A question with Yes and No; true for Yes.
    virtual bool ask(QWidget* parent, const QString& text, const QString& caption) = 0;
    // The save dialog opened at proposal; the chosen path, or empty when cancelled.
    virtual QString chooseSaveFile(QWidget* parent, const QString& proposal,
                                   const QString& filter) = 0;
    // A modal message box with an OK button.
    virtual void message(QWidget* parent, const QString& text, const QString& caption,
                         MessageIcon icon) = 0;
};

class QtHistoryDialogs final : public HistoryDialogs {
  public:
    bool ask(QWidget* parent, const QString& text, const QString& caption) override;
    QString chooseSaveFile(QWidget* parent, const QString& proposal,
                           const QString& filter) override;
    void message(QWidget* parent, const QString& text, const QString& caption,
                 MessageIcon icon) override;
};

}  // namespace plovantis
