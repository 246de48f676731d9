/*
 * Builds the texts tied to a slot from a model number and a slot number: how many slots the model
 * has, its display name, image file name and port alias. The functions share no state.
 */
#include "app/core/UnitNames.h"

#include "app/core/VNX7DeviceDiscovery.h"
#include "foundation/Exception.h"

namespace Tr {

int slotsPerModel(int model)
{
    switch (model) {
    case kModelDeck: return 2;
    case kModelMixer: return 1;
    default: throw Exception(TString("unknown type: ") + TString::fromInt(model));
    }
}

TString unitModelName(int model)
{
    // The discovery names the models its records find the same way.
    return VNX7DeviceDiscovery::modelName(model);
}

TString unitImageName(int model, int slot, bool exists)
{
    TString name;
    // Images use the slot number as it is, aliases add 1: deck slot 0 has "VNX7D0Exists.png" but
    // "From VNX.7d 1".
    if (model == kModelDeck)
        name = TString("VNX7D") + TString::fromInt(slot);
    else if (model == kModelMixer)
        name = "VNX7M";
    else
        name = TString::fromInt(slot);
    return name + (exists ? "Exists.png" : "NotExists.png");
}

TString unitAliasName(int model, int slot, bool input)
{
    if (model != kModelDeck && model != kModelMixer)
        return TString();
    TString name = TString(input ? "From " : "To ") + unitModelName(model);
    if (slot >= 0)
        name = name + " " + TString::fromInt(slot + 1);
    return name;
}

} // namespace Tr
