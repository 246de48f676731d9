/*
 * Groups the MIDI triggers of all presets by their fixed first byte or first two bytes, so that a
 * message is compared with fewer of them. One walk collects keys, targets and group numbers at
 * matching indexes; a counting sort then fills order and the ranges that point into it. Those
 * ranges fit only the arrays of the same rebuild, and the pointers in targets are not owned.
 */
#include "engine/TTransMidiIndex.h"

#include "engine/TTransAction.h"
#include "engine/TTransList.h"
#include "engine/TTransMidiAction.h"
#include "engine/TTransMsg.h"

#include <climits>

namespace Tr {

TTransMidiIndex::TTransMidiIndex()
{
    // Block number 0 is valid, so -1 has to mark a status without data-byte groups.
    dataBlockOf.fill(-1);
}

void TTransMidiIndex::rebuild(const ZList<TTransList*>& presets, uint32_t generation)
{
    keys.clear();
    targets.clear();
    order.clear();
    unkeyed = Range{};
    byStatus.fill(Range{});
    dataBlockOf.fill(-1);
    dataBlocks.clear();

    // Which group each trigger goes to: -1 the list, 0..255 its status
    // alone, 256 + status * 256 + data byte both.
    std::vector<int32_t> group;
    for (int32_t p = 0; p < presets.count; ++p) {
        TTransList* preset = presets.items[p];
        if (preset == nullptr)
            continue;
        const int32_t count = preset->getTranslatorCount();
        for (int32_t t = 0; t < count; ++t) {
            TTransMsg* translator = preset->getTranslator(t);
            if (translator == nullptr)
                continue;
            const TTransAction* incoming = translator->getIncoming();
            if (incoming == nullptr || incoming->getType() != kEventMidi)
                continue;
            // A MIDI trigger of another class keeps this key, whose zero mask and largest length
            // let any message through mayStartWith.
            Key key{0, 0, INT32_MAX};
            int32_t where = -1;
            if (const auto* midi = dynamic_cast<const TTransMidiAction*>(incoming)) {
                if (midi->getByteCount() == 0)
                    continue; // an empty pattern matches nothing
                key = Key{midi->getHeadBytes(), midi->getHeadMask(), midi->getByteCount()};
                if ((key.headMask & 0xFFu) == 0xFFu) {
                    const int32_t status = static_cast<int32_t>(key.headBytes & 0xFFu);
                    where = status;
                    // Pattern 90 3C gives 256 + 144 * 256 + 60 = 37180; 90 followed by a variable
                    // stays at 144.
                    if (key.byteCount >= 2 && (key.headMask & 0xFF00u) == 0xFF00u)
                        where = 256 + status * 256 + static_cast<int32_t>((key.headBytes >> 8) & 0xFFu);
                }
            }
            keys.push_back(key);
            targets.push_back(Target{translator, preset, p, t});
            group.push_back(where);
        }
    }

    // Counting sort by group, keeping project order inside each group.
    const size_t groups = 1 + 256 + 256 * 256;
    std::vector<uint32_t> start(groups + 1, 0);
    // Group -1 is slot 0. Each count goes one slot higher, so the running sum turns start[g] into
    // the first position of slot g.
    for (int32_t g : group)
        ++start[static_cast<size_t>(g + 1) + 1];
    for (size_t g = 1; g <= groups; ++g)
        start[g] += start[g - 1];
    order.resize(keys.size());
    // These cursors advance while start keeps the boundaries that rangeOf needs.
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint32_t k = 0; k < group.size(); ++k)
        order[fill[static_cast<size_t>(group[k] + 1)]++] = k;

    auto rangeOf = [&](size_t g) { return Range{start[g], start[g + 1]}; };
    unkeyed = rangeOf(0);
    for (int status = 0; status < 256; ++status) {
        byStatus[static_cast<size_t>(status)] = rangeOf(1 + static_cast<size_t>(status));
        // Equal boundaries mean that no trigger of this status fixes its second byte, so no block
        // is made.
        const size_t first = 1 + 256 + static_cast<size_t>(status) * 256;
        if (start[first] == start[first + 256])
            continue;
        dataBlockOf[static_cast<size_t>(status)] = static_cast<int16_t>(dataBlocks.size());
        dataBlocks.emplace_back();
        for (size_t d = 0; d < 256; ++d)
            dataBlocks.back()[d] = rangeOf(first + d);
    }
    builtGeneration = generation;
    built = true;
}

} // namespace Tr
