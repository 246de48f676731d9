#include "platform/midiworld/MidiMessageLog.h"

#include <algorithm>

namespace Platform {

namespace {

constexpr std::size_t kFirstCapacity = 64;
// Half a megabyte of slots: a bounded log up to this size is given its ring
// at once.
constexpr std::size_t kRingTakenAtOnce = std::size_t{1} << 16;

std::size_t powerOfTwoAtLeast(std::size_t n)
{
    std::size_t power = 1;
    while (power < n)
        power <<= 1;
    return power;
}

} // namespace

MidiMessageLog::MidiMessageLog(std::size_t keep) : limit(kUnlimited)
{
    setLimit(keep);
}

void MidiMessageLog::setLimit(std::size_t keep)
{
    limit = keep;
    while (count > limit)
        dropOldest();
    if (limit == kUnlimited)
        return;
    // A bounded log takes its whole ring now (up to a size whose room is
    // cheap), so that adding a short message never allocates: a real-time
    // sender adds under the output's lock, and whoever holds that lock must
    // leave it within microseconds. A ring that grew while the log was
    // unlimited gives back what the new limit leaves unused.
    const std::size_t ring = limit == 0 ? 0 : powerOfTwoAtLeast(limit);
    if (ring <= kRingTakenAtOnce ? slots.size() != ring : slots.size() > ring)
        relayout(ring);
}

void MidiMessageLog::addShort(std::uint32_t packed)
{
    if (limit == 0) {
        ++added;
        return;
    }
    push({packed, false});
}

void MidiMessageLog::addLong(std::vector<std::uint8_t> bytes)
{
    if (limit == 0) {
        ++added;
        return;
    }
    // Pushed first: dropping the oldest may take the front of the long queue.
    push({longsAdded, true});
    ++longsAdded;
    longs.push_back(std::move(bytes));
}

void MidiMessageLog::add(LoggedMidiMessage message)
{
    if (message.isLong)
        addLong(std::move(message.bytes));
    else
        addShort(message.packed);
}

void MidiMessageLog::clear()
{
    head = 0;
    count = 0;
    longs.clear();
}

std::vector<LoggedMidiMessage> MidiMessageLog::all() const
{
    return since(firstKept(), count);
}

std::vector<LoggedMidiMessage> MidiMessageLog::since(std::uint64_t first, std::size_t atMost) const
{
    const std::uint64_t oldest = firstKept();
    const std::size_t start = first <= oldest ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(first - oldest, count));
    const std::size_t n = std::min(atMost, count - start);
    std::vector<LoggedMidiMessage> messages;
    messages.reserve(n);
    for (std::size_t i = start; i < start + n; ++i)
        messages.push_back(messageAt(i));
    return messages;
}

LoggedMidiMessage MidiMessageLog::messageAt(std::size_t index) const
{
    const Slot& slot = slotAt(index);
    if (!slot.isLong)
        return LoggedMidiMessage::shortMessage(slot.value);
    const auto oldestLong = static_cast<std::uint32_t>(longsAdded - static_cast<std::uint32_t>(longs.size()));
    return LoggedMidiMessage::longMessage(longs[static_cast<std::uint32_t>(slot.value - oldestLong)]);
}

void MidiMessageLog::push(Slot slot)
{
    ++added;
    if (count == limit)
        dropOldest();
    if (count == slots.size())
        relayout(slots.empty() ? kFirstCapacity : slots.size() * 2);
    slots[(head + count) & mask] = slot;
    ++count;
}

void MidiMessageLog::dropOldest()
{
    if (slots[head].isLong)
        longs.pop_front();
    head = (head + 1) & mask;
    --count;
}

void MidiMessageLog::relayout(std::size_t capacity)
{
    std::vector<Slot> fresh(capacity);
    for (std::size_t i = 0; i < count; ++i)
        fresh[i] = slotAt(i);
    slots.swap(fresh);
    head = 0;
    mask = capacity == 0 ? 0 : capacity - 1;
}

} // namespace Platform
