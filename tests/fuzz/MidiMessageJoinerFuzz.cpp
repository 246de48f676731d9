// libFuzzer's entry: the bytes it makes up become events of a few sources,
// and the joiner's rules are checked on them as the randomized test does.

#include "tests/platform/MidiMessageJoinerRules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks a small longest message, so that limit is reached too.
    const std::size_t longest = (data[0] & 1) != 0 ? 16 : Platform::MidiMessageJoiner::kLongestSysEx;
    std::vector<JoinerTesting::Piece> pieces;
    std::size_t at = 1;
    while (at < size) {
        // A header byte: FF drops what is unfinished, else two bits of source
        // and six of length. Each turn takes the header at least.
        const std::uint8_t header = data[at++];
        if (header == 0xFF) {
            pieces.push_back({0, {}, true});
            continue;
        }
        const std::size_t length = std::min<std::size_t>(header >> 2, size - at);
        pieces.push_back({header & 3u, JoinerTesting::Bytes(data + at, data + at + length), false});
        at += length;
    }
    const std::string broken = JoinerTesting::checkJoinerRules(pieces, longest);
    if (!broken.empty()) {
        std::fprintf(stderr, "joiner rule broken: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
