// JackMidiBridge: the client of the server: let go when the server lets go of
// it, and a new one opened on the same server name when the server answers
// again.

#include "platform/host/JackMidiBridge.h"

#include "foundation/ErrorMessageCallback.h"
#include "foundation/Trace.h"
#include "foundation/Translate.h"

#include <cstdio>

#include <pthread.h>

namespace Platform {

namespace {

// How long the bridge waits between two tries of a server that is away.
constexpr std::chrono::seconds kRetryPause{1};

} // namespace

bool JackMidiBridge::followServer()
{
    if (client != nullptr && serverGone.load()) {
        dropClient();
        // A server that only let go of this client (and runs on) takes a new one at once.
        tryNewClient();
        return true;
    }
    if (client == nullptr && std::chrono::steady_clock::now() >= nextAttempt) {
        tryNewClient();
        return true;
    }
    return false;
}

void JackMidiBridge::dropClient()
{
    Tr::trace(1, "JACK: the server let go of this program's client; it is closed");
    realtime.cyclesEnded();
    // The program sees its devices and bus ports unplugged, as for any port
    // that goes; none of the client's ports is unregistered one by one.
    unplugAll();
    stopDelivery();
    jack_client_t* old = client;
    {
        std::lock_guard<std::mutex> guard(deviceLock);
        client = nullptr;
    }
    jack.client_close(old);
    realtime.restart();
}

void JackMidiBridge::tryNewClient()
{
    nextAttempt = std::chrono::steady_clock::now() + kRetryPause;
    JackLibrary::takeLastError();
    jack_status_t status{};
    jack_client_t* opened = jack.client_open(requestedName.c_str(), JackNoStartServer, &status);
    std::string why;
    if (opened != nullptr) {
        {
            std::lock_guard<std::mutex> guard(deviceLock);
            client = opened;
        }
        serverGone.store(false);
        if (!attach(why)) {
            serverGone.store(true);
            {
                std::lock_guard<std::mutex> guard(deviceLock);
                client = nullptr;
            }
            jack.client_close(opened);
            opened = nullptr;
        }
    }
    if (opened == nullptr) {
        Tr::trace(2, "JACK: no new client yet: %s", JackLibrary::takeLastError().c_str());
        if (!toldGone) {
            toldGone = true;
            tell("MIDI stopped: the JACK server has gone; waiting for it to come back");
        }
        return;
    }
    startDelivery();
    reopened.fetch_add(1);
    // Everything there is new to this client: the bus ports are made again
    // and the other clients' ports plugged as devices anew.
    busChanged();
    rescan();
    if (toldGone) {
        toldGone = false;
        tell("MIDI is back: the JACK server runs again");
    }
}

void JackMidiBridge::tell(const char* text)
{
    const Tr::TString said = Tr::translate(text);
    Tr::reportGlobalError(said);
    std::fprintf(stderr, "VNX.7 Mivano: %s\n", said.c_str());
}

void JackMidiBridge::startDelivery()
{
    deliveryStopping.store(false);
    deliveryThread = std::thread([this] {
        pthread_setname_np(pthread_self(), kDeliveryThreadName);
        runDelivery();
    });
}

void JackMidiBridge::stopDelivery()
{
    deliveryStopping.store(true);
    realtime.wake();
    if (deliveryThread.joinable())
        deliveryThread.join();
}

} // namespace Platform
