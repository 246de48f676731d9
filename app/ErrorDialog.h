#pragma once

// The window in which the user sees the errors reported from anywhere in the
// program: a numbered, growing log with a cap, emptied when the window is closed.

#include "app/ABaseDialog.h"
#include "foundation/TString.h"

namespace Tr {

class ErrorDialogContent;

class ErrorDialog : public ABaseDialog {
public:
    static constexpr int kDefaultKeepPercent = 40;
    static constexpr int kDefaultMaxLength = 3000;

    ErrorDialog();
    ~ErrorDialog() override;

    // Adds one numbered entry (the text is one or more lines, each ended by a line
    // feed) and scrolls to it; the oldest part of a log that has grown beyond the
    // cap is dropped first.
    void appendError(const juce::String& text);
    void appendError(const TString& text);

    // Empties the log and restarts the numbering.
    virtual void clearErrors();

    // Hides the dialog, ends its modal state and clears the log.
    void closeButtonPressed() override;

    juce::String getLogText() const;
    int getErrorCount() const { return errorCount_; }
    ErrorDialogContent* getContent() const { return content_; }

    // The log after entry number `number` with `text` has been added to `log`:
    // when log is longer than maxLength characters, its first
    // (length / 100) * keepPercent characters and the rest of the line they cut are
    // dropped and "[error log truncated]\n" is put in front.
    static juce::String appendToLog(juce::String log, int number, const juce::String& text, int maxLength,
                                    int keepPercent);

protected:
    juce::Component* createContent() override;
    void finishSetup() override;
    int getDialogWidth() override { return 600; }
    int getDialogHeight() override { return 400; }

private:
    ErrorDialogContent* content_ = nullptr;  // owned by the window as its content
    int errorCount_ = 0;
    int keepPercent_ = kDefaultKeepPercent;
    int maxLength_ = kDefaultMaxLength;

    JUCE_DECLARE_NON_COPYABLE(ErrorDialog)
};

} // namespace Tr
