#pragma once

#include "engine/TTransStepMathEntry.h"
#include "foundation/TString.h"
#include "foundation/ZOwnedList.h"

#include <cstdint>
#include <vector>

namespace Tr {

struct TTransEvent;

// The rules of one translator: a short program run after the incoming trigger
// matched and before the outgoing action. Read from the translator's "StMa"
// option in its stored (compiled) form; read-only afterwards, so several
// threads may evaluate the same rules at once.
class TTransStepMath {
public:
    // A run ends after this many jumps (the outgoing action then runs).
    static constexpr int32_t kMaxJumps = 100000;

    TTransStepMath();
    virtual ~TTransStepMath();
    TTransStepMath(const TTransStepMath&) = delete;
    TTransStepMath& operator=(const TTransStepMath&) = delete;

    // Replaces all rules by those of a stored "StMa" option at the start of
    // text (the tag included). Returns the characters used, counted from the
    // tag. Throws Exception "corrupt rule" (or "Wrong string format" for a cut
    // source text); the rules are then empty.
    int parse(const TString& text);

    // Reads one stored rule at the 1-based position into entry; returns the
    // characters used, 0 when the text there is no rule.
    static int parseLine(TTransStepMathEntry& entry, const TString& text, int position);

    // Runs the rules for one matched event. True means the outgoing action
    // must not run (only after "noexecute").
    bool evaluate(TTransEvent& event) const;

    // Checks one rule's condition and performs its assignment; true when the condition held.
    bool step(const TTransStepMathEntry& entry, TTransEvent& event) const;

    int count() const noexcept { return entries_.count; }
    const TTransStepMathEntry* entryAt(int index) const noexcept;
    void clear();
    // Takes ownership.
    void add(TTransStepMathEntry* entry);
    const TString& getSourceText() const noexcept { return sourceText_; }

private:
    // Where the goto at the same position lands (the last label of its name,
    // -1 when none) and how many labels carry that name; kept beside the
    // entries so a jump costs no search.
    struct Jump {
        int32_t target = -1;
        int32_t destinations = 0;
    };
    void rebuildJumps();

    ZOwnedList<TTransStepMathEntry*> entries_;
    TString sourceText_;
    TString secondText_; // unused
    std::vector<Jump> jumps_;
};

} // namespace Tr
