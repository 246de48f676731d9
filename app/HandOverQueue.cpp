#include "app/HandOverQueue.h"

#include <cstdio>

namespace Tr {

namespace {

// The arguments as one line: each after a blank, quoted where it holds a blank
// or is empty; bytes that are no text stay as they are.
std::string describe(const HandOverQueue::Arguments& arguments)
{
    std::string line;
    for (const std::string& argument : arguments) {
        const bool quote = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
        line += quote ? " \"" + argument + "\"" : " " + argument;
    }
    return line;
}

} // namespace

HandOverQueue::HandOverQueue() = default;

HandOverQueue::~HandOverQueue()
{
    stopTimer();
    cancelPendingUpdate();
}

bool HandOverQueue::push(const Arguments& arguments)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (closed)
            return false;
        waiting.push_back(arguments);
        wake = opened;
    }
    if (wake)
        triggerAsyncUpdate();
    return true;
}

void HandOverQueue::open(Handler newHandler, BusyCheck newBusy)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        handler = std::move(newHandler);
        busy = std::move(newBusy);
        opened = true;
        closed = false;
    }
    triggerAsyncUpdate();
}

void HandOverQueue::close()
{
    std::deque<Arguments> dropped;
    {
        std::lock_guard<std::mutex> hold(lock);
        opened = false;
        closed = true;
        dropped.swap(waiting);
        stopTimer();
    }
    // Their starts were told they had handed over: the user learns here that
    // nothing came of them.
    for (const Arguments& arguments : dropped)
        std::fprintf(stderr, "VNX.7 Mivano: ending; a later start's command line was not acted on:%s\n",
                     describe(arguments).c_str());
}

bool HandOverQueue::isOpen() const
{
    std::lock_guard<std::mutex> hold(lock);
    return opened;
}

int HandOverQueue::getWaitingCount() const
{
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(waiting.size());
}

void HandOverQueue::deliver()
{
    // A handler that opens a box runs a nested message loop, which may call
    // here again: that call leaves the rest to the outer one.
    if (delivering)
        return;
    struct Delivering {
        bool& flag;
        explicit Delivering(bool& f) : flag(f) { flag = true; }
        ~Delivering() { flag = false; }
    } mark(delivering);
    for (;;) {
        Arguments next;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!opened || waiting.empty()) {
                stopTimer();
                break;
            }
            if (busy && busy()) {
                startTimer(kRetryMs);  // looked at again until the way is free
                break;
            }
            next = waiting.front();
            waiting.pop_front();
        }
        if (handler)
            handler(next);
    }
}

} // namespace Tr
