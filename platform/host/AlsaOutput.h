#pragma once

#include "foundation/ZLock.h"
#include "foundation/ZPriorityCondition.h"
#include "foundation/ZPriorityMutex.h"
#include "platform/host/AlsaMidiCoder.h"
#include "platform/host/AlsaSequencer.h"
#include "platform/midiworld/MidiMessageLog.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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
//
// A program's full queue is no free wait: the kernel says -EAGAIN and marks
// that queue overrun, and the program's next read empties it, so it loses
// what it had not read yet. Every time a receiver is found full is counted
// and reported as such. From then on its lane paces itself, so a program
// that reads every millisecond is not overrun again: at most kProgramPace
// cells of its input pool (half the kernel's default pool) are handed over
// in each millisecond, half as many again each further time it is found full.
//
// A port of a sound card never says it is full: it hands what it gets to the
// card's MIDI output buffer of kCardBuffer bytes and drops what does not fit
// while the send succeeds. A card's lane therefore paces itself: it counts
// what it handed over as drained at the card's slowest rate (a DIN line
// unless told otherwise) and hands over only what keeps the buffer, by that
// count, within kCardBudget; the rest waits in the lane for the output thread.
// What waits for a card is bounded by its bytes, not its events: a burst of
// short messages is three bytes an event, and the wait is the time the card
// takes for those bytes. The default, kCardBacklogBytes, holds 84 seconds of a
// DIN line (87,381 notes, or a 256 KiB system-exclusive message).
//
// A sender may be a real-time thread: send allocates nothing and waits only
// on locks that lend it priority, whatever becomes of the message. What
// waits is kept in storage each lane makes when it opens.
class AlsaOutput {
public:
    using Report = std::function<void(const std::string& line)>;

    struct Counts {
        std::uint64_t dropped = 0; // the queue was full, or a subscriber could not take it
        std::uint64_t refused = 0; // the sequencer refused it (the receiver has gone, ...)
        std::uint64_t full = 0;    // times the receiver was found full
    };
    static constexpr std::size_t kCardBuffer = 4096;
    static constexpr double kCardBudget = kCardBuffer - 512;
    static constexpr double kDinBytesPerSecond = 3125;
    static constexpr std::size_t kProgramPace = 100;
    static constexpr std::size_t kCardBacklogBytes = 256 * 1024;
    struct Lane;

    // sourcePort: the port of ours that messages to other clients' ports
    // come from. backlogLimit: how many events may wait for each receiver
    // that is no card; cardBacklogBytes: how many bytes of MIDI for a card.
    AlsaOutput(AlsaSequencer& sequencer, int sourcePort, std::size_t backlogLimit, Report report,
               std::size_t cardBacklogBytes = kCardBacklogBytes);
    ~AlsaOutput();

    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    // name: the receiver as reports call it.
    std::shared_ptr<Lane> openLane(snd_seq_addr_t destination, const std::string& name);
    // A port of a sound card whose buffer drains at least at bytesPerSecond.
    std::shared_ptr<Lane> openCardLane(snd_seq_addr_t destination, const std::string& name, double bytesPerSecond);
    std::shared_ptr<Lane> openSubscribersLane(int ownPort, const std::string& name);
    // What still waits for the receiver is dropped; later sends do nothing.
    void closeLane(Lane& lane);

    // On the sending thread; a short one has its status in the low byte.
    void send(Lane& lane, const LoggedMidiMessage& message);

    Counts counts(Lane& lane) const;
    // Events that wait for a receiver, in all lanes.
    std::size_t waitingEvents() const;

private:
    friend struct AlsaOutputInside; // tests hold the output thread's locks

    enum class Drained { Empty, Full, More, Paced };
    using Clock = std::chrono::steady_clock;

    std::shared_ptr<Lane> makeLane(snd_seq_addr_t destination, int sourcePort, bool retry, const std::string& name,
                                   double cardRate = 0);
    // With the lane's lock held: how long the event waits for its pace (a
    // card's buffer to have room by the lane's count, or a full program's next
    // millisecond); zero: it may go now.
    static Clock::duration holdBack(Lane& lane, const snd_seq_event_t& event);
    // With the lane's lock held, after the event went out.
    static void handedOver(Lane& lane, const snd_seq_event_t& event);
    static void noteFull(Lane& lane, int error);
    // With the lane's lock held: whether the event may wait behind what waits.
    bool fits(const Lane& lane, const snd_seq_event_t& event) const;
    // With the lane's lock held.
    void queueRest(Lane& lane, snd_seq_event_t event, bool more);
    void dropQueuedMessage(Lane& lane);
    int output(snd_seq_event_t& event);
    void wake(Lane& lane);
    void run();
    Drained drain(Lane& lane, Clock::duration& wait);
    // True when a report is still due later.
    bool reportIfDue(Lane& lane);
    std::string droppedWhy(const Lane& lane) const;

    AlsaSequencer& seq;
    const int ownPort;
    const std::size_t limit;
    const std::size_t cardLimit;
    const Report report;

    Tr::ZLock outputLock; // one output call at a time (alsa-lib's output is not reentrant); lends priority
    std::atomic<std::size_t> waiting{0};

    // Lanes alive, with those a lane's storage outlives this output.
    const std::shared_ptr<std::atomic<std::size_t>> lanesAlive = std::make_shared<std::atomic<std::size_t>>(0);

    // The list below and stop; taken after a lane's lock, never before. Real-time
    // senders take it to wake the thread: it lends priority.
    mutable Tr::ZPriorityMutex threadLock;
    Tr::ZPriorityCondition work;
    // A lane is on it at most once; it holds room for every lane alive, made
    // when a lane opens, so a sender never makes it grow.
    std::vector<std::shared_ptr<Lane>> due;
    bool woken = false; // a sender put a lane on the list since the thread looked
    bool stop = false;
    std::thread thread;
};

} // namespace Platform
