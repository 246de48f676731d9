#pragma once

// A process of its own per test: the router, the alias manager and the MIDI
// manager made as the engine makes them, with a fake factory of system ports.

#include "FakeAliases.h"
#include "FakeMidiFactory.h"

#include "foundation/TIniFile.h"
#include "foundation/TStringList.h"
#include "midi/MidiManager.h"
#include "midi/TMidiAliasChangeListener.h"
#include "midi/TMidiAliasManager.h"
#include "midi/TMidiRouter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace AliasTest {

class CountingAliasListener : public Tr::TMidiAliasChangeListener {
public:
    void aliasesChanged() override { ++calls; }
    std::atomic<int> calls{0};
};

class AliasFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeMidi::advanceClock(10000);
        if (withRouter())
            router = Tr::TMidiRouter::getInstance();
        aliases = Tr::TMidiAliasManager::getInstance();
        manager = Tr::MidiManager::getInstance();
        manager->addFactory(&factory);
    }

    void TearDown() override
    {
        // In the order the program deletes them.
        delete router;
        delete aliases;
        delete manager;
    }

    virtual bool withRouter() const { return false; }

    void enable()
    {
        FakeMidi::advanceClock(2000);
        manager->setDisabled(false);
    }

    bool rescan()
    {
        FakeMidi::advanceClock(2000);
        return manager->rescanDevices(false, true);
    }

    // The lines of one section, in file order, without the "[name]" line.
    static std::vector<std::string> sectionLines(const Tr::TIniFile& file, const char* section)
    {
        std::vector<std::string> out;
        const Tr::TStringList& lines = file.getSection(section);
        for (int i = 0; i < lines.count(); ++i)
            if (!lines.at(i).isEmpty())
                out.emplace_back(lines.at(i).c_str());
        return out;
    }

    static void fillIni(Tr::TIniFile& file, const std::vector<const char*>& lines)
    {
        Tr::TStringList list;
        for (const char* line : lines)
            list.add(line);
        file.setLines(list);
    }

    FakeMidi::FakeMidiFactory factory;
    Tr::TMidiRouter* router = nullptr;
    Tr::TMidiAliasManager* aliases = nullptr;
    Tr::MidiManager* manager = nullptr;
};

} // namespace AliasTest
