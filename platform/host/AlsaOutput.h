#pragma once

#include "foundation/ZLock.h"
#include "platform/host/AlsaMidiCoder.h"
#include "platform/host/AlsaSequencer.h"
#include "platform/midiworld/MidiMessageLog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Platform {

// What the program sends, out through the sequencer without ever waiting for
// it: a message goes straight out when the receiver takes it; when the
// receiver's queue is full, it and everything after it to the same receiver
// wait, in order, for the output thread, which tries again until they are
// taken. Only when so much waits that even that queue is full is a message
// dropped; every drop and every refusal is counted and reported (at most once
// a second for each receiver).
//
// A lane is one receiver: a port of another client, or the subscribers of a
// port of ours. A message to subscribers is not tried again (some of them may
// have taken it already); those that could not take it are counted.
class AlsaOutput {
public:
    using Report = std::function<void(const std::string& line)>;

    struct Counts {
        std::uint64_t dropped = 0; // the queue was full, or a subscriber could not take it
        std::uint64_t refused = 0; // the sequencer refused it (the receiver has gone, ...)
    };
    struct Lane;

    // sourcePort: the port of ours that messages to other clients' ports
    // come from. backlogLimit: how many events may wait for each receiver.
    AlsaOutput(AlsaSequencer& sequencer, int sourcePort, std::size_t backlogLimit, Report report);
    ~AlsaOutput();

    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    // name: the receiver as reports call it.
    std::shared_ptr<Lane> openLane(snd_seq_addr_t destination, const std::string& name);
    std::shared_ptr<Lane> openSubscribersLane(int ownPort, const std::string& name);
    // What still waits for the receiver is dropped; later sends do nothing.
    void closeLane(Lane& lane);

    // On the sending thread; a short one has its status in the low byte.
    void send(Lane& lane, const LoggedMidiMessage& message);

    Counts counts(Lane& lane) const;
    // Events that wait for a receiver, in all lanes.
    std::size_t waitingEvents() const;

private:
    enum class Drained { Empty, Full, More };

    std::shared_ptr<Lane> makeLane(snd_seq_addr_t destination, int sourcePort, bool retry, const std::string& name);
    // With the lane's lock held.
    void queueRest(Lane& lane, snd_seq_event_t event, bool more);
    void dropQueuedMessage(Lane& lane);
    int output(snd_seq_event_t& event);
    void wake(Lane& lane);
    void run();
    Drained drain(Lane& lane);
    // True when a report is still due later.
    bool reportIfDue(Lane& lane);

    AlsaSequencer& seq;
    const int ownPort;
    const std::size_t limit;
    const Report report;

    Tr::ZLock outputLock; // one output call at a time (alsa-lib's output is not reentrant); lends priority
    std::atomic<std::size_t> waiting{0};

    mutable std::mutex threadLock; // the list below and stop; taken after a lane's lock, never before
    std::condition_variable work;
    std::vector<std::shared_ptr<Lane>> due;
    bool stop = false;
    std::thread thread;
};

} // namespace Platform
