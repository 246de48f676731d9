/*
 * Keeps one process-wide pointer to the object that asks the user, and turns its answer into the 0
 * or 1 that the port set-up tests.
 */
#include "midi/TVirtualPortQuestion.h"

#include <atomic>

namespace Tr {

namespace {

std::atomic<TVirtualPortQuestion*> installed{nullptr};

const char* kindWord(TVirtualPortQuestion::Kind kind)
{
    switch (kind) {
    case TVirtualPortQuestion::Info:
        return "Info";
    case TVirtualPortQuestion::Warning:
        return "Warning";
    case TVirtualPortQuestion::Error:
        break;
    }
    return "Error";
}

} // namespace

void setVirtualPortQuestion(TVirtualPortQuestion* question)
{
    installed.store(question);
}

TVirtualPortQuestion* getVirtualPortQuestion()
{
    return installed.load();
}

int showPortMessage(TVirtualPortQuestion::Kind kind, const TString& text)
{
    // Loaded once, so the null test and the call use the same object even if another is installed
    // meanwhile.
    TVirtualPortQuestion* question = installed.load();
    if (question == nullptr)
        return 1;
    TString title = kindWord(kind);
    title += " - VNX.7 Mivano";
    return question->askOkCancel(kind, title, text) ? 0 : 1;
}

} // namespace Tr
