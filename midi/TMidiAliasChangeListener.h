#pragma once

namespace Tr {

// Told, on the thread that changed them, after the aliases changed; the
// listener re-reads whatever it needs.
class TMidiAliasChangeListener {
public:
    virtual void aliasesChanged() = 0;

protected:
    ~TMidiAliasChangeListener() = default;
};

} // namespace Tr
