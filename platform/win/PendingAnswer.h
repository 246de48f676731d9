#pragma once

// The answer to a question that a worker thread hands to the message thread.
// The worker waits in wait(); it is woken by the answer, by abortQuestions()
// (UserDialogs.h), or when the check it passes says the answer can no longer
// come (the message loop ended). A worker that stopped waiting marks the
// answer abandoned, so the message thread shows nothing for it any more.

#include <functional>
#include <memory>

namespace Platform {

class PendingAnswer {
public:
    // Shared between the asker and the message thread, which may answer after
    // the asker has left.
    static std::shared_ptr<PendingAnswer> create();

    // The first call gives the answer; later ones are ignored. Any thread.
    void answer(int value);

    // Waits for the answer. Gives fallback at once when questions are aborted,
    // and as soon as they are or stillPossible (asked every pollMs) says false.
    int wait(int fallback, const std::function<bool()>& stillPossible = nullptr, int pollMs = 100);

    // True once the asker stopped waiting without an answer.
    bool isAbandoned() const;

private:
    PendingAnswer() = default;

    bool answered = false;
    bool abandoned = false;
    int value = 0;
};

} // namespace Platform
