// A project of examples/ loaded into an engine on a world of its own, and the
// names of an alias list, for the tests of the example projects.
#pragma once

#include "EngineWorldSupport.h"
#include "PresetTestSupport.h"

#include "engine/TPresetHandler.h"

#include <set>
#include <string>

namespace EngineTesting {

class ExampleProjectFixture : public EngineWorldFixture {
protected:
    // Reads the project and starts it, as the program does.
    void loadExample(const std::string& path)
    {
        Tr::TPresetHandler& handler = engine->getPresetHandler();
        presets = handler.loadProjectFile(path.c_str(), &errors, false);
        handler.restartProject();
    }

    PresetTest::ErrorCollector errors;
    int presets = 0;
};

inline void addNames(const Tr::TMidiAliasList& list, std::set<std::string>& names)
{
    for (int i = 0; i < list.count; ++i)
        names.insert(list.at(i)->getName().c_str());
}

} // namespace EngineTesting
