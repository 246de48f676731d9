#pragma once

#include <cstddef> // before ZList.h, which uses size_t

#include "engine/TTransMidiAction.h"
#include "engine/TransForward.h"
#include "foundation/ZList.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Tr {

// The MIDI triggers of a project, indexed by what a message must start with,
// without losing their order.
//
// A trigger whose pattern fixes its first byte (the status) is filed under
// that byte, and under the second byte too when that one is fixed (the note
// or controller number); a trigger whose first byte is a variable, or a
// MIDI trigger of another kind, stays in a list that every message visits.
// A message visits the triggers filed under its own first two bytes, those
// filed under its first byte alone and the list, merged back into project
// order (preset by preset, translator by translator), so the translation
// sees the same triggers in the same order as a walk of every translator
// would, less those that could not match. A one-byte message visits every
// trigger whose pattern can start with it.
//
// Passing a trigger over is only the same as offering it the message while
// the trigger holds nothing of a message that spans several deliveries; the
// engine walks every translator while any trigger does (see
// TTransMidiAction::anyCollecting).
//
// What is tried is first checked against a flat array of match keys (the
// pattern's first four bytes, their mask and its length), so that the
// triggers that cannot match are turned away without a pointer being read.
//
// Built under the write side of the translation lock; read under its read side.
class TTransMidiIndex {
public:
    struct Target {
        TTransMsg* translator;
        TTransList* preset;
        int32_t presetIndex;
        int32_t translatorIndex;
    };

    TTransMidiIndex();

    // Files every MIDI trigger of the presets, in order, and notes the
    // project generation it was built for.
    void rebuild(const ZList<TTransList*>& presets, uint32_t generation);
    bool isCurrent(uint32_t generation) const noexcept { return built && generation == builtGeneration; }
    int32_t size() const noexcept { return static_cast<int32_t>(keys.size()); }

    // Calls visit(target) for every trigger the message could match, in
    // project order, while visit returns true.
    template <typename Visit>
    void forEachCandidate(const uint8_t* data, int32_t length, Visit&& visit) const;

private:
    struct Key {
        uint32_t headBytes;
        uint32_t headMask;
        int32_t byteCount;
    };
    struct Range {
        uint32_t begin = 0;
        uint32_t end = 0;
    };
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    static constexpr size_t kFlatScanLimit = 8;

    bool mayStartWith(uint32_t k, uint32_t received, uint32_t lengthMask, int32_t length) const noexcept
    {
        const Key& key = keys[k];
        return length <= key.byteCount && ((received ^ key.headBytes) & key.headMask & lengthMask) == 0;
    }

    std::vector<Key> keys;       // in project order
    std::vector<Target> targets; // the same order
    // Positions into keys, grouped: each range below lists its triggers in order.
    std::vector<uint32_t> order;
    Range unkeyed;
    std::array<Range, 256> byStatus{};
    std::array<int16_t, 256> dataBlockOf{};
    std::vector<std::array<Range, 256>> dataBlocks;
    uint32_t builtGeneration = 0;
    bool built = false;
};

template <typename Visit>
void TTransMidiIndex::forEachCandidate(const uint8_t* data, int32_t length, Visit&& visit) const
{
    if (length <= 0 || data == nullptr || keys.empty())
        return;
    const uint32_t received = TTransMidiAction::packHead(data, length);
    const uint32_t lengthMask = TTransMidiAction::headMaskForLength(length);

    const int16_t block = dataBlockOf[data[0]];
    if (keys.size() <= kFlatScanLimit || (length == 1 && block >= 0)) {
        // A handful of keys is checked faster than the groups are found; and
        // a lone byte may start any pattern filed under its status and a data
        // byte, groups that only the whole array keeps in project order. A
        // lone byte without such patterns (a clock tick) takes the groups.
        const uint32_t count = static_cast<uint32_t>(keys.size());
        for (uint32_t k = 0; k < count; ++k)
            if (mayStartWith(k, received, lengthMask, length) && !visit(targets[k]))
                return;
        return;
    }

    const uint32_t* lists[3];
    const uint32_t* ends[3];
    int used = 0;
    if (block >= 0) { // two bytes at least here
        const Range& r = dataBlocks[static_cast<size_t>(block)][data[1]];
        if (r.begin != r.end) {
            lists[used] = order.data() + r.begin;
            ends[used++] = order.data() + r.end;
        }
    }
    const Range& any = byStatus[data[0]];
    if (any.begin != any.end) {
        lists[used] = order.data() + any.begin;
        ends[used++] = order.data() + any.end;
    }
    if (unkeyed.begin != unkeyed.end) {
        lists[used] = order.data() + unkeyed.begin;
        ends[used++] = order.data() + unkeyed.end;
    }
    if (used == 1) {
        for (const uint32_t* k = lists[0]; k != ends[0]; ++k)
            if (mayStartWith(*k, received, lengthMask, length) && !visit(targets[*k]))
                return;
        return;
    }
    for (;;) {
        uint32_t next = kNone;
        int from = -1;
        for (int i = 0; i < used; ++i) {
            if (lists[i] != ends[i] && *lists[i] < next) {
                next = *lists[i];
                from = i;
            }
        }
        if (from < 0)
            return;
        ++lists[from];
        if (mayStartWith(next, received, lengthMask, length) && !visit(targets[next]))
            return;
    }
}

} // namespace Tr
