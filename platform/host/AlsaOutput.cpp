#include "platform/host/AlsaOutput.h"

#include "foundation/MidiMessageLength.h"
#include "platform/host/AlsaBacklog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Platform {

namespace {

constexpr std::chrono::milliseconds kRetryPause(1);
constexpr std::chrono::milliseconds kPaceWindow(1);
constexpr std::chrono::seconds kReportPause(1);
// Events sent in one go from a lane's queue, so a sender to the same
// receiver never waits long for the lane.
constexpr int kBatch = 64;
// The most bytes of system exclusive that wait for a program: room for
// every event of the default backlog (16,384) to be a whole chunk.
constexpr std::size_t kMostProgramBacklogBytes = 4 * 1024 * 1024;

// The receiver cannot take it now: a full input pool (a program) or a full
// MIDI buffer (a card's port).
bool isFull(int result)
{
    return result == -EAGAIN || result == -ENOMEM;
}

bool isVariable(const snd_seq_event_t& event)
{
    return (event.flags & SND_SEQ_EVENT_LENGTH_MASK) == SND_SEQ_EVENT_LENGTH_VARIABLE;
}

// The bytes an event becomes on a MIDI line: a piece of system exclusive
// its own, any other event at most three.
std::size_t lineBytes(const snd_seq_event_t& event)
{
    return isVariable(event) ? event.data.ext.len : 3;
}

// The cells of a receiver's input pool an event takes, as the kernel counts them.
std::size_t poolCells(const snd_seq_event_t& event)
{
    const std::size_t length = isVariable(event) ? event.data.ext.len : 0;
    return 1 + (length + sizeof(snd_seq_event_t) - 1) / sizeof(snd_seq_event_t);
}

} // namespace

struct AlsaOutput::Lane : std::enable_shared_from_this<AlsaOutput::Lane> {
    Lane(snd_seq_addr_t to, int from, bool again, std::string receiver, double cardRate, std::size_t events,
         std::size_t bytes, std::shared_ptr<std::atomic<std::size_t>> alive)
        : destination(to), sourcePort(from), retry(again), name(std::move(receiver)), drainRate(cardRate),
          backlog(events, bytes), lanesAlive(std::move(alive))
    {
        ++*lanesAlive;
    }
    ~Lane() { --*lanesAlive; }

    const snd_seq_addr_t destination;
    const int sourcePort;
    const bool retry;
    const std::string name;
    const double drainRate; // bytes a second of a card's buffer; 0 for no card

    // All below. Taken by the program's sending threads, real-time ones among
    // them, and by the output thread while it hands the backlog over: it lends
    // a holder the waiter's priority.
    mutable Tr::ZLock lock;
    AlsaMidiEncoder encoder;
    AlsaBacklog backlog;
    std::size_t backlogBytes = 0; // line bytes of what waits in the backlog
    bool closed = false;
    bool wasFull = false;          // the last try met a full receiver
    double buffered = 0;           // a card's buffer by our count, as at drainedAt
    std::chrono::steady_clock::time_point drainedAt{};
    std::size_t paceCells = 0;     // a program found full: cells a millisecond; 0: no pace
    std::size_t windowCells = 0;   // handed over since windowStart
    std::chrono::steady_clock::time_point windowStart{};
    Counts counts;
    Counts reported;
    int lastError = 0;
    std::chrono::steady_clock::time_point lastReport{};
    bool onList = false; // guarded by the output's threadLock
    const std::shared_ptr<std::atomic<std::size_t>> lanesAlive;
};

AlsaOutput::AlsaOutput(AlsaSequencer& sequencer, int sourcePort, std::size_t backlogLimit, Report reportLine,
                       std::size_t cardBacklogBytes)
    : seq(sequencer), ownPort(sourcePort), limit(backlogLimit), cardLimit(cardBacklogBytes),
      report(std::move(reportLine))
{
    thread = std::thread([this] { run(); });
}

AlsaOutput::~AlsaOutput()
{
    {
        std::lock_guard<Tr::ZPriorityMutex> hold(threadLock);
        stop = true;
    }
    work.notify_all();
    thread.join();
}

std::shared_ptr<AlsaOutput::Lane> AlsaOutput::makeLane(snd_seq_addr_t destination, int sourcePort, bool retry,
                                                       const std::string& name, double cardRate)
{
    // What may wait is made here, never on a sender's way. A program's lane:
    // `limit` events, each of them a whole chunk at most (kept within
    // kMostProgramBacklogBytes: 4.5 MiB with the events at the default limit).
    // A card's lane: its bytes, and as many events as they make of short
    // messages, plus the chunks of a whole system-exclusive message (3 MiB by
    // default); a message that would pass either is dropped whole.
    std::size_t events = limit;
    std::size_t bytes = std::min(limit, kMostProgramBacklogBytes / kAlsaSysExChunk) * kAlsaSysExChunk;
    if (cardRate > 0) {
        events = cardLimit / 3 + cardLimit / kAlsaSysExChunk + 1;
        bytes = cardLimit;
    }
    if (!retry)
        events = bytes = 0; // a message to subscribers never waits
    auto lane = std::make_shared<Lane>(destination, sourcePort, retry, name, cardRate, events, bytes, lanesAlive);
    std::lock_guard<Tr::ZPriorityMutex> hold(threadLock);
    const std::size_t alive = lanesAlive->load();
    if (due.capacity() < alive)
        due.reserve(std::max(alive, 2 * due.capacity()));
    return lane;
}

std::shared_ptr<AlsaOutput::Lane> AlsaOutput::openLane(snd_seq_addr_t destination, const std::string& name)
{
    return makeLane(destination, ownPort, true, name);
}

std::shared_ptr<AlsaOutput::Lane> AlsaOutput::openCardLane(snd_seq_addr_t destination, const std::string& name,
                                                           double bytesPerSecond)
{
    return makeLane(destination, ownPort, true, name, bytesPerSecond > 0 ? bytesPerSecond : kDinBytesPerSecond);
}

AlsaOutput::Clock::duration AlsaOutput::holdBack(Lane& lane, const snd_seq_event_t& event)
{
    const Clock::time_point now = Clock::now();
    Clock::duration wait = Clock::duration::zero();
    if (lane.paceCells > 0) {
        if (now - lane.windowStart >= kPaceWindow) {
            lane.windowStart = now;
            lane.windowCells = 0;
        }
        // An event larger than the pace goes at the start of a window.
        if (lane.windowCells > 0 && lane.windowCells + poolCells(event) > lane.paceCells)
            wait = std::max(lane.windowStart + kPaceWindow - now, Clock::duration(1));
    }
    if (lane.drainRate > 0) {
        const double seconds = std::chrono::duration<double>(now - lane.drainedAt).count();
        lane.buffered = std::max(0.0, lane.buffered - seconds * lane.drainRate);
        lane.drainedAt = now;
        // An event larger than the budget goes into an empty buffer.
        const double over = lane.buffered + static_cast<double>(lineBytes(event)) - kCardBudget;
        if (over > 0 && lane.buffered > 0) {
            const auto drained =
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(over / lane.drainRate));
            wait = std::max({wait, drained, Clock::duration(1)});
        }
    }
    return wait;
}

void AlsaOutput::handedOver(Lane& lane, const snd_seq_event_t& event)
{
    lane.wasFull = false;
    lane.windowCells += poolCells(event);
    if (lane.drainRate <= 0)
        return;
    // Counted as taken after the call returned, with nothing drained during
    // it: the count stays at or above what the card holds.
    lane.buffered += static_cast<double>(lineBytes(event));
    lane.drainedAt = Clock::now();
}

void AlsaOutput::noteFull(Lane& lane, int error)
{
    if (!lane.wasFull) {
        ++lane.counts.full;
        lane.paceCells = lane.paceCells == 0 ? kProgramPace : std::max<std::size_t>(1, lane.paceCells / 2);
        lane.windowStart = Clock::now();
        lane.windowCells = lane.paceCells; // the program has still to read: the next window first
    }
    lane.wasFull = true;
    lane.lastError = error;
}

std::shared_ptr<AlsaOutput::Lane> AlsaOutput::openSubscribersLane(int port, const std::string& name)
{
    snd_seq_addr_t subscribers;
    subscribers.client = SND_SEQ_ADDRESS_SUBSCRIBERS;
    subscribers.port = SND_SEQ_ADDRESS_UNKNOWN;
    return makeLane(subscribers, port, false, name);
}

void AlsaOutput::closeLane(Lane& lane)
{
    Tr::ZLockGuard hold(lane.lock);
    lane.closed = true;
    waiting -= lane.backlog.size();
    lane.backlog.clear();
    lane.backlogBytes = 0;
}

int AlsaOutput::output(snd_seq_event_t& event)
{
    Tr::ZLockGuard hold(outputLock);
    return seq.outputDirect(event);
}

void AlsaOutput::send(Lane& lane, const LoggedMidiMessage& message)
{
    std::uint8_t packed[3];
    const std::uint8_t* bytes = message.bytes.data();
    std::size_t length = message.bytes.size();
    if (!message.isLong) {
        for (int i = 0; i < 3; ++i)
            packed[i] = static_cast<std::uint8_t>(message.packed >> (8 * i));
        const int size = Tr::midiMessageLength(packed[0]);
        bytes = packed;
        length = size > 0 ? static_cast<std::size_t>(size) : 3;
    }

    Tr::ZLockGuard hold(lane.lock);
    if (lane.closed)
        return;
    if (lane.drainRate > 0 && lane.backlogBytes + length > cardLimit) {
        // It could not wait whole: none of it goes, rather than a message cut off.
        ++lane.counts.dropped;
        wake(lane);
        return;
    }
    lane.encoder.start(bytes, length);
    snd_seq_event_t event;
    bool more = lane.encoder.next(event);
    bool failed = false;
    while (more) {
        snd_seq_ev_set_source(&event, lane.sourcePort);
        event.dest = lane.destination;
        snd_seq_ev_set_direct(&event);
        if (!lane.backlog.empty() || holdBack(lane, event) > Clock::duration::zero()) {
            // Behind what waits already, or held back by the receiver's pace.
            queueRest(lane, event, true);
            return;
        }
        const int result = output(event);
        if (result >= 0)
            handedOver(lane, event);
        if (result < 0 && isFull(result) && lane.retry) {
            noteFull(lane, result);
            queueRest(lane, event, true);
            return;
        }
        if (result < 0 && !failed) {
            failed = true;
            isFull(result) ? ++lane.counts.dropped : ++lane.counts.refused;
            lane.lastError = result;
            if (!isFull(result))
                break; // the receiver refuses: the rest of the message cannot go either
        }
        more = lane.encoder.next(event);
    }
    if (failed)
        wake(lane);
}

bool AlsaOutput::fits(const Lane& lane, const snd_seq_event_t& event) const
{
    if (lane.drainRate > 0)
        return lane.backlogBytes + lineBytes(event) <= cardLimit;
    return lane.backlog.size() < limit;
}

void AlsaOutput::queueRest(Lane& lane, snd_seq_event_t event, bool more)
{
    const std::size_t before = lane.backlog.size();
    const std::size_t bytesBefore = lane.backlogBytes;
    while (more) {
        if (!fits(lane, event) || !lane.backlog.push(event)) {
            // The whole message is dropped when it does not fit.
            waiting -= lane.backlog.size() - before;
            lane.backlog.shrinkTo(before);
            lane.backlogBytes = bytesBefore;
            ++lane.counts.dropped;
            wake(lane);
            return;
        }
        lane.backlogBytes += lineBytes(event);
        ++waiting;
        more = lane.encoder.next(event);
        if (more) {
            snd_seq_ev_set_source(&event, lane.sourcePort);
            event.dest = lane.destination;
            snd_seq_ev_set_direct(&event);
        }
    }
    if (lane.backlog.size() > before)
        lane.backlog.endMessage();
    wake(lane);
}

void AlsaOutput::dropQueuedMessage(Lane& lane)
{
    bool last = false;
    while (!lane.backlog.empty() && !last) {
        last = lane.backlog.frontEndsMessage();
        lane.backlogBytes -= lineBytes(lane.backlog.front());
        lane.backlog.popFront();
        --waiting;
    }
}

void AlsaOutput::wake(Lane& lane)
{
    std::lock_guard<Tr::ZPriorityMutex> hold(threadLock);
    if (lane.onList)
        return;
    woken = true; // a lane that was not waiting already: no pause holds it up
    lane.onList = true;
    due.push_back(lane.shared_from_this()); // kept until the thread is done with it; never grows here
    work.notify_one();
}

AlsaOutput::Counts AlsaOutput::counts(Lane& lane) const
{
    Tr::ZLockGuard hold(lane.lock);
    return lane.counts;
}

std::size_t AlsaOutput::waitingEvents() const
{
    return waiting.load();
}

AlsaOutput::Drained AlsaOutput::drain(Lane& lane, Clock::duration& wait)
{
    Tr::ZLockGuard hold(lane.lock);
    for (int sent = 0; !lane.backlog.empty(); ++sent) {
        if (sent == kBatch)
            return Drained::More;
        snd_seq_event_t& event = lane.backlog.front();
        wait = holdBack(lane, event);
        if (wait > Clock::duration::zero())
            return Drained::Paced;
        const int result = output(event);
        if (result >= 0) {
            handedOver(lane, event);
            lane.backlogBytes -= lineBytes(event);
            lane.backlog.popFront();
            --waiting;
            continue;
        }
        if (isFull(result)) {
            noteFull(lane, result);
            return Drained::Full;
        }
        ++lane.counts.refused;
        lane.lastError = result;
        dropQueuedMessage(lane);
    }
    return Drained::Empty;
}

std::string AlsaOutput::droppedWhy(const Lane& lane) const
{
    if (!lane.retry)
        return "a receiver's queue was full";
    if (lane.drainRate <= 0)
        return "too many were waiting for it";
    const auto seconds = static_cast<long>(static_cast<double>(cardLimit) / lane.drainRate + 0.5);
    return "too many were waiting for it (" + std::to_string(cardLimit) + " bytes, " + std::to_string(seconds) +
           " s at the card's pace)";
}

bool AlsaOutput::reportIfDue(Lane& lane)
{
    Counts now;
    Counts before;
    int error = 0;
    {
        Tr::ZLockGuard hold(lane.lock);
        if (lane.counts.dropped == lane.reported.dropped && lane.counts.refused == lane.reported.refused &&
            lane.counts.full == lane.reported.full)
            return false;
        const auto time = std::chrono::steady_clock::now();
        if (lane.lastReport != std::chrono::steady_clock::time_point{} && time - lane.lastReport < kReportPause)
            return true;
        lane.lastReport = time;
        now = lane.counts;
        before = lane.reported;
        lane.reported = lane.counts;
        error = lane.lastError;
    }
    if (now.dropped > before.dropped)
        report("MIDI output: " + std::to_string(now.dropped - before.dropped) + " message(s) to '" + lane.name +
               "' dropped: " + droppedWhy(lane));
    if (now.full > before.full)
        report("MIDI output: " + std::to_string(now.full - before.full) + " time(s) '" + lane.name +
               "' could not take more: a program whose queue is full loses what it had not read yet; what was "
               "sent to it since went out in order as it read");
    if (now.refused > before.refused)
        report("MIDI output: " + std::to_string(now.refused - before.refused) + " message(s) to '" + lane.name +
               "' refused by the sequencer: " + std::strerror(-error));
    return false;
}

void AlsaOutput::run()
{
    std::unique_lock<Tr::ZPriorityMutex> lock(threadLock);
    Clock::duration pause = Clock::duration::zero(); // zero: until there is work
    std::vector<std::shared_ptr<Lane>> lanes;
    std::vector<std::shared_ptr<Lane>> again;
    for (;;) {
        if (pause > Clock::duration::zero())
            work.wait_for(lock, pause, [this] { return stop || woken; });
        else
            work.wait(lock, [this] { return stop || !due.empty(); });
        if (stop)
            return;
        woken = false;
        // Copied, not swapped: the list keeps the room made for it.
        lanes.assign(due.begin(), due.end());
        due.clear();
        for (const std::shared_ptr<Lane>& lane : lanes)
            lane->onList = false;
        lock.unlock();
        again.clear();
        bool more = false;
        pause = Clock::duration::max();
        for (const std::shared_ptr<Lane>& lane : lanes) {
            Clock::duration wait = Clock::duration::zero();
            const Drained drained = drain(*lane, wait);
            const bool reportLater = reportIfDue(*lane);
            if (drained != Drained::Empty || reportLater)
                again.push_back(lane);
            more = more || drained == Drained::More;
            if (drained == Drained::Paced)
                pause = std::min(pause, wait);
            else if (drained == Drained::Full || reportLater)
                pause = std::min<Clock::duration>(pause, kRetryPause);
        }
        lanes.clear(); // a lane its owner let go of ends here, not under the lock
        lock.lock();
        for (const std::shared_ptr<Lane>& lane : again)
            if (!lane->onList) {
                lane->onList = true;
                due.push_back(lane);
            }
        if (more || again.empty() || pause == Clock::duration::max())
            pause = Clock::duration::zero();
        again.clear(); // every one of them is on the list: none ends here
    }
}

} // namespace Platform
