/*
 * Blocks a thread until another supplies an integer, an abort arrives or a check rules an answer
 * out. The state of every PendingAnswer, the abort flag and the waiter count share one lock;
 * answer and abortQuestions change state under it, then wake all waiters to look again. The abort
 * flag stays set until allowQuestions clears it, so later waits give up too.
 */
#include "platform/win/PendingAnswer.h"

#include "platform/win/UserDialogs.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Platform {

namespace {

// One lock and one signal for every pending answer: questions are rare, and
// an abort must reach all waiters at once.
struct Waiting {
    std::mutex lock;
    std::condition_variable changed;
    bool aborted = false;
    int askers = 0; // inside wait()
};

Waiting& waiting()
{
    static Waiting* const instance = new Waiting();  // waiters may outlive static objects
    return *instance;
}

} // namespace

std::shared_ptr<PendingAnswer> PendingAnswer::create()
{
    return std::shared_ptr<PendingAnswer>(new PendingAnswer());
}

void PendingAnswer::answer(int answerValue)
{
    Waiting& w = waiting();
    {
        std::lock_guard<std::mutex> hold(w.lock);
        if (answered)
            return;
        answered = true;
        value = answerValue;
    }
    w.changed.notify_all();
}

int PendingAnswer::wait(int fallback, const std::function<bool()>& stillPossible, int pollMs)
{
    Waiting& w = waiting();
    std::unique_lock<std::mutex> hold(w.lock);
    ++w.askers;
    for (;;) {
        // Tested before the abort flag, so an answer already given wins over an abort.
        if (answered)
            break;
        if (w.aborted) {
            abandoned = true;
            break;
        }
        if (w.changed.wait_for(hold, std::chrono::milliseconds(pollMs)) == std::cv_status::timeout && stillPossible) {
            // Released so that the check may itself use functions that take this lock, such as
            // questionsAborted.
            hold.unlock();
            const bool possible = stillPossible();
            hold.lock();
            // An answer may have come while the lock was released; it then beats the failed check.
            if (!possible && !answered) {
                abandoned = true;
                break;
            }
        }
    }
    --w.askers;
    return answered ? value : fallback;
}

bool PendingAnswer::isAbandoned() const
{
    std::lock_guard<std::mutex> hold(waiting().lock);
    return abandoned;
}

void abortQuestions()
{
    Waiting& w = waiting();
    {
        std::lock_guard<std::mutex> hold(w.lock);
        w.aborted = true;
    }
    w.changed.notify_all();
}

void allowQuestions()
{
    std::lock_guard<std::mutex> hold(waiting().lock);
    waiting().aborted = false;
}

bool questionsAborted()
{
    std::lock_guard<std::mutex> hold(waiting().lock);
    return waiting().aborted;
}

int questionsWaiting()
{
    std::lock_guard<std::mutex> hold(waiting().lock);
    return waiting().askers;
}

} // namespace Platform
