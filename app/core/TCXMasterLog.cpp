// The master's log: every line goes to the one message target; error reports
// of the whole process arrive here; "verbose" and "debug" switch the
// engine's log on.

#include "app/core/TCXMaster.h"

#include "app/core/TOnShowMessage.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TTransEngine.h"
#include "foundation/Exception.h"
#include "foundation/StartErrors.h"
#include "foundation/TLogger.h"

namespace Tr {

void TCXMaster::log(const TString& text, int level)
{
    if (TOnShowMessage* target = messageTarget.load())
        target->showMessage(text, level);
}

void TCXMaster::setMessageTarget(TOnShowMessage* target)
{
    messageTarget.store(target);
    if (target != nullptr)
        for (const TString& error : takeStartErrors())
            log(error, kLogError);
}

void TCXMaster::logMessage(const TString& text)
{
    log(text, kLogInformation);
}

void TCXMaster::reportError(int /*context1*/, int /*context2*/, const TString& message)
{
    log("ERROR:\n" + message, kLogError);
}

void TCXMaster::reportException(const Exception& error)
{
    log(error.getMessage(), kLogError);
}

void TCXMaster::setVerbose(bool on)
{
    verbose = on ? 1 : 0;
    configureLogging();
}

void TCXMaster::setDebug(bool on)
{
    debug = on ? 1 : 0;
    configureLogging();
}

void TCXMaster::configureLogging()
{
    TTransEngine* current = getEngine();
    if (current == nullptr)
        return;
    TGlobalTranslateParams& params = current->getParams();
    if (debug == 0 && verbose == 0) {
        // The log thread ends; the logger itself stays until the master goes,
        // since a MIDI thread may still be handing it a line.
        if (logger && params.logListener.load() == engineLog.get()) {
            params.logListener.store(nullptr);
            logger->stop();
        }
        return;
    }
    if (!logger) {
        logger.reset(new TLogger());
        engineLog.reset(new TForwardingLogListener(*logger));
    }
    params.logListener.store(engineLog.get());
    params.logErrorsEnabled.store(1);
    params.logIncomingEnabled.store(1);
    params.logOutgoingEnabled.store(1);
    logger->resume();
    logger->setTarget(this);
    logger->start();
}

} // namespace Tr
