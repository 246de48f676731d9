/*
 * Keeps a numbered error log whose text lives only in the content's editor. appendError counts the
 * entry, lets appendToLog build the new text from the editor's present one and writes it back.
 * closeButtonPressed, which the content's button calls too, empties the text and the count
 * together.
 */
#include "app/ErrorDialog.h"

#include "app/ErrorDialogContent.h"
#include "app/TextConversion.h"

namespace Tr {

ErrorDialog::ErrorDialog() : ABaseDialog("VNX.7 Mivano - Errors", false) {}

ErrorDialog::~ErrorDialog()
{
    content_ = nullptr;
    clearContentComponent();
}

juce::Component* ErrorDialog::createContent()
{
    content_ = new ErrorDialogContent(*this);
    return content_;
}

void ErrorDialog::finishSetup()
{
    setResizable(true, true);
}

juce::String ErrorDialog::appendToLog(juce::String log, int number, const juce::String& text, int maxLength,
                                      int keepPercent)
{
    // Measured before the new entry is added, so the result may exceed maxLength until the next
    // call shortens it.
    const int length = log.length();
    if (length > maxLength) {
        // With 3250 characters and 40 percent, 32 * 40 = 1280 are dropped, then what is left of
        // the line they cut.
        juce::String rest = log.substring(length / 100 * keepPercent);
        const int lineEnd = rest.indexOfChar('\n');
        if (lineEnd > 0)
            rest = rest.substring(lineEnd + 1);
        log = "[error log truncated]\n" + rest;
    }
    return log + juce::String(number) + ": " + text + "\n";
}

void ErrorDialog::appendError(const juce::String& text)
{
    // Counted even without content, so an entry that cannot be shown still uses up its number.
    ++errorCount_;
    if (content_ == nullptr)
        return;
    juce::TextEditor& editor = content_->getTextEditor();
    editor.setText(appendToLog(editor.getText(), errorCount_, text, maxLength_, keepPercent_), false);
    editor.moveCaretToEnd();
}

void ErrorDialog::appendError(const TString& text)
{
    appendError(toJuceString(text));
}

void ErrorDialog::clearErrors()
{
    if (content_ != nullptr)
        content_->getTextEditor().clear();
    errorCount_ = 0;
}

void ErrorDialog::closeButtonPressed()
{
    ABaseDialog::closeButtonPressed();
    clearErrors();
}

juce::String ErrorDialog::getLogText() const
{
    return content_ != nullptr ? content_->getTextEditor().getText() : juce::String();
}

} // namespace Tr
