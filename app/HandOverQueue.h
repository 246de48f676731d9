#pragma once

// Argument lists of later starts, waiting for the running instance. They
// arrive on the hand-over listener's thread at any time, also while the
// program is still starting; they are handed to the message thread one at a
// time, in order, and only while nothing there must not be interrupted:
// before start-up has finished, while a project loads, while a box, menu or
// dialog is open (a project loaded from inside a question would replace the
// presets under the code that asked), and while an earlier one is handled.

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Tr {

class HandOverQueue : private juce::AsyncUpdater, private juce::Timer {
public:
    // One start's arguments, each as its bytes.
    using Arguments = std::vector<std::string>;
    // Handles one start's arguments on the message thread.
    using Handler = std::function<void(const Arguments& arguments)>;
    // Whether something is in progress that a hand-over must wait for.
    using BusyCheck = std::function<bool()>;

    static constexpr int kRetryMs = 50;

    HandOverQueue();
    ~HandOverQueue() override;

    // Any thread. Queues the arguments and, once the queue is open, asks
    // the message thread to look at them. False, with nothing queued, once
    // the queue was closed: the program is ending and would never take them.
    bool push(const Arguments& arguments);

    // Message thread: from now on queued lists go to the handler whenever the
    // busy check says nothing is in progress.
    void open(Handler handler, BusyCheck busy);
    // Message thread: the program ends. No more lists are handed over or
    // taken; waiting ones are dropped, each named on standard error.
    void close();

    bool isOpen() const;
    int getWaitingCount() const;

    // Message thread: hands over what may be handed over now.
    void deliver();

private:
    void handleAsyncUpdate() override { deliver(); }
    void timerCallback() override { deliver(); }

    mutable std::mutex lock;
    std::deque<Arguments> waiting;
    bool opened = false;
    bool closed = false;
    bool delivering = false;
    Handler handler;
    BusyCheck busy;
};

} // namespace Tr
