/*
 * Joins an open sequencer and the bridge over it into one backend object. openAlsaSeqBackend opens
 * the sequencer and hands it on to makeAlsaSeqBackend; a failure in either step gives null.
 */
#include "platform/host/AlsaSeqBackend.h"

#include "platform/host/AlsaLibSequencer.h"

namespace Platform {

namespace {

// How other programs list this program among the sequencer's clients.
constexpr const char* kClientName = "VNX.7 Mivano";

class AlsaSeqBackend : public HostMidiBackend {
public:
    AlsaSeqBackend(std::unique_ptr<AlsaSequencer> sequencer, AlsaSeqBridge::Options options)
        : seq(std::move(sequencer)), bridge(*seq, std::move(options))
    {
    }

    std::string systemName() const override { return "ALSA sequencer"; }

private:
    // Members are destroyed in reverse order, so the bridge's destructor can still delete its
    // ports through the sequencer.
    std::unique_ptr<AlsaSequencer> seq; // outlives the bridge
    AlsaSeqBridge bridge;
};

} // namespace

std::unique_ptr<HostMidiBackend> makeAlsaSeqBackend(std::unique_ptr<AlsaSequencer> sequencer,
                                                    AlsaSeqBridge::Options options, std::string& whyNot)
{
    // Only AlsaBridgeError becomes a null result; other exceptions pass on to the caller. The
    // sequencer has been moved in by then and is destroyed on failure too.
    try {
        return std::make_unique<AlsaSeqBackend>(std::move(sequencer), std::move(options));
    } catch (const AlsaBridgeError& error) {
        whyNot = error.what();
        return nullptr;
    }
}

std::unique_ptr<HostMidiBackend> openAlsaSeqBackend(std::string& whyNot)
{
    std::unique_ptr<AlsaLibSequencer> sequencer = AlsaLibSequencer::open(kClientName, whyNot);
    if (!sequencer)
        return nullptr;
    return makeAlsaSeqBackend(std::move(sequencer), AlsaSeqBridge::Options(), whyNot);
}

} // namespace Platform
