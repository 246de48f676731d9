/*
 * Feeds byte pieces, tagged with a source number, to a joiner and checks which whole messages
 * reach its sink, in which order, and how many bytes the add calls report as thrown away. State is
 * kept per source between calls, so the order of the pieces within a test matters. Joiners are
 * made anew for each table row and test, so that a half-joined message cannot leak into the next.
 */
#include "platform/host/AlsaMessageJoiner.h"

#include <gtest/gtest.h>

namespace {

using namespace Platform;
using Bytes = std::vector<std::uint8_t>;

struct Collected : AlsaMessageJoiner::Sink {
    // Short messages go into the same list as system exclusive, so the comparison also checks the
    // order between the two kinds.
    void shortMessage(const std::uint8_t* bytes, std::size_t length) override { messages.emplace_back(bytes, bytes + length); }
    void sysEx(const std::vector<std::uint8_t>& bytes) override { messages.push_back(bytes); }
    std::vector<Bytes> messages;
};

struct Piece {
    std::uint32_t source;
    Bytes bytes;
};

TEST(AlsaMessageJoinerTest, PiecesOfEachSourceJoinToWholeMessages)
{
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        std::vector<Bytes> messages;
        // Counts bytes, not messages, summed over the row. In the row cut off by a note, F0 01 02
        // is lost when 90 arrives (3), and 03 F7 then continues nothing (2). A short message is
        // not carried over to a later piece: 90 3C at the end of one counts as 2 at once.
        std::size_t thrown;
    } cases[] = {
        {"short messages of one event", {{1, {0x90, 0x3C, 0x7F, 0xB0, 0x07, 0x64, 0xC0, 0x05}}},
         {{0x90, 0x3C, 0x7F}, {0xB0, 0x07, 0x64}, {0xC0, 0x05}}, 0},
        {"system exclusive in three pieces", {{1, {0xF0, 0x01, 0x02}}, {1, {0x03, 0x04}}, {1, {0x05, 0xF7}}},
         {{0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7}}, 0},
        {"two sources between each other",
         {{1, {0xF0, 0x11}}, {2, {0xF0, 0x21}}, {2, {0x22, 0xF7}}, {3, {0x90, 0x3C, 0x7F}}, {1, {0x12, 0xF7}}},
         {{0xF0, 0x21, 0x22, 0xF7}, {0x90, 0x3C, 0x7F}, {0xF0, 0x11, 0x12, 0xF7}}, 0},
        {"a clock inside system exclusive", {{1, {0xF0, 0x01}}, {1, {0xF8}}, {1, {0x02, 0xF7}}},
         {{0xF8}, {0xF0, 0x01, 0x02, 0xF7}}, 0},
        {"system exclusive cut off by a note", {{1, {0xF0, 0x01, 0x02}}, {1, {0x90, 0x3C, 0x7F}}, {1, {0x03, 0xF7}}},
         {{0x90, 0x3C, 0x7F}}, 3 + 2},
        {"data bytes without a status", {{1, {0x3C, 0x7F, 0x80, 0x3C, 0x40}}}, {{0x80, 0x3C, 0x40}}, 2},
        {"a message cut short", {{1, {0x90, 0x3C}}}, {}, 2},
        {"a status where a data byte belongs", {{1, {0x90, 0x3C, 0xC0, 0x05}}}, {{0xC0, 0x05}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AlsaMessageJoiner joiner;
        Collected collected;
        std::size_t thrown = 0;
        for (const Piece& piece : c.pieces)
            thrown += joiner.add(piece.source, piece.bytes.data(), piece.bytes.size(), collected);
        EXPECT_EQ(collected.messages, c.messages);
        EXPECT_EQ(thrown, c.thrown);
    }
}

TEST(AlsaMessageJoinerTest, SystemExclusiveLongerThanTheLongestKeptIsThrownAwayWhole)
{
    AlsaMessageJoiner joiner(8);
    Collected collected;
    const Bytes first = {0xF0, 1, 2, 3, 4, 5};
    const Bytes rest = {6, 7, 8, 9, 0xF7};
    std::size_t thrown = joiner.add(1, first.data(), first.size(), collected);
    thrown += joiner.add(1, rest.data(), rest.size(), collected);
    EXPECT_TRUE(collected.messages.empty());
    // 6 + 5 = 11 bytes exceed the limit of 8, and those taken in by the first call count as thrown
    // too.
    EXPECT_EQ(thrown, first.size() + rest.size());

    // Exactly 8 bytes, so the limit is inclusive; it also shows that the source recovers after an
    // overflow.
    const Bytes fits = {0xF0, 1, 2, 3, 4, 5, 6, 0xF7};
    EXPECT_EQ(joiner.add(1, fits.data(), fits.size(), collected), 0u);
    EXPECT_EQ(collected.messages, std::vector<Bytes>{fits});
}

TEST(AlsaMessageJoinerTest, ASourceThatIsForgottenStartsAfresh)
{
    AlsaMessageJoiner joiner;
    Collected collected;
    const Bytes start = {0xF0, 0x01};
    const Bytes end = {0x02, 0xF7};
    joiner.add(0x0102, start.data(), start.size(), collected);
    joiner.add(0x0203, start.data(), start.size(), collected);
    // Shifting by 8 gives 0x01 for source 0x0102, which is forgotten, and 0x02 for 0x0203, which
    // keeps its started message.
    joiner.forgetIf([](std::uint32_t source) { return (source >> 8) == 0x01; });
    // With the start gone, 02 F7 are two stray bytes.
    EXPECT_EQ(joiner.add(0x0102, end.data(), end.size(), collected), 2u);
    EXPECT_EQ(joiner.add(0x0203, end.data(), end.size(), collected), 0u);
    EXPECT_EQ(collected.messages, std::vector<Bytes>{(Bytes{0xF0, 0x01, 0x02, 0xF7})});
}

} // namespace
