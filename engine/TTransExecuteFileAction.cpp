/*
 * Opens a file or starts a program as an outgoing action. executeOutgoing expands the variables in
 * name and parameters, has resolveFile turn the name into a full path, and calls the platform's
 * opener only while the error list that these steps share is still empty. For storage, toText and
 * fromText handle the parameters field, and the base class reads the tag and the file name before
 * it.
 */
#include "engine/TTransExecuteFileAction.h"

#include "engine/ActionTypeRegistry.h"
#include "engine/ExpandFormat.h"
#include "engine/LengthPrefixedField.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TPresetHandler.h"
#include "engine/TTransContext.h"
#include "foundation/FilePaths.h"
#include "foundation/FileUtils.h"
#include "foundation/TStringList.h"
#include "foundation/Translate.h"
#include "platform/desktop/OutputSink.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace Tr {

namespace {

TTransAction* createExecuteFileAction(int32_t owner)
{
    return new TTransExecuteFileAction(owner);
}

bool hasControlCharacter(const TString& text)
{
    for (int i = 0; i < text.length(); ++i) {
        // Without the cast, bytes of 128 and up would be negative where char is signed, and
        // accented letters in UTF-8 would count as control characters.
        const unsigned char c = static_cast<unsigned char>(text.charAt(i));
        if (c < 32 || c == 127)
            return true;
    }
    return false;
}

// A program of that name in one of PATH's folders; empty when there is none.
TString findOnPath(const TString& name)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return TString();
    const TString folders(path);
    int start = 0;
    // With "a:b" the passes start at 0 and 2, and the next start, 4, ends the loop. The <= also
    // allows a pass at the very end, after a trailing colon; its folder is empty and is skipped.
    while (start <= folders.length()) {
        int end = start;
        while (end < folders.length() && folders.charAt(end) != ':')
            ++end;
        const TString folder = folders.substring(start, end - start);
        if (!folder.isEmpty()) {
            const TString candidate = makeAbsolutePath(name, folder);
            struct stat info {};
            // Folders usually carry the execute bit too, so access alone would accept a folder of
            // that name; S_ISREG rules it out.
            if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return TString();
}

} // namespace

TTransExecuteFileAction::TTransExecuteFileAction(int32_t owner) : TTransFileOutActionBase(owner) {}

TTransExecuteFileAction::~TTransExecuteFileAction() = default;

void TTransExecuteFileAction::assign(const TTransAction& other)
{
    TTransFileOutActionBase::assign(other);
    // Another kind of file action still hands over its file name through the base, but the
    // parameters here then stay as they were.
    if (const TTransExecuteFileAction* source = dynamic_cast<const TTransExecuteFileAction*>(&other))
        parameters = source->parameters;
}

TTransAction* TTransExecuteFileAction::clone() const
{
    TTransExecuteFileAction* copy = new TTransExecuteFileAction(getOwner());
    copy->assign(*this);
    // The assign calls above do not carry the delay over, so it is set separately.
    copy->setDelay(getDelayUnit(), getDelay());
    return copy;
}

TString TTransExecuteFileAction::toText() const
{
    TString text = getTag();
    writeLengthPrefixedField(text, fileName);
    writeLengthPrefixedField(text, parameters);
    return text;
}

int TTransExecuteFileAction::fromText(const TString& text)
{
    const int used = TTransFileOutActionBase::fromText(text);
    TString field;
    // Field positions count from 1, so the parameters start one after the characters already used.
    // In "ExF10008calc.exe0000" the base uses 16 (tag 4, name field 12), the parameters field
    // starts at 17 and uses 4, and 20 is returned.
    const int more = readLengthPrefixedField(text, used + 1, field);
    parameters = field;
    return used + more;
}

TString TTransExecuteFileAction::describe() const
{
    const TString name = extractFileName(fileName);
    if (name.isEmpty())
        return translate("[no file set]");
    if (parameters.isEmpty())
        return name;
    return TString::format(translate("Start/show %s"), name) + " " + parameters;
}

TString TTransExecuteFileAction::resolveFile(const TTransContext& context, TStringList& errors) const
{
    const TGlobalVariable* globals = context.params != nullptr ? context.params->globals : nullptr;
    const TString expanded = expandFormat(fileName, context.locals, globals, &errors);
    // The name is always made absolute: a relative one would reach the
    // opener as it is, and one that begins with '-' would pass for an option.
    TString folder = getCurrentFolder();
    // Without params or a handler, or with a project that has no path yet, the current folder
    // remains the base.
    TPresetHandler* handler = context.params != nullptr ? context.params->presetHandler.load() : nullptr;
    if (handler != nullptr) {
        const TString project = handler->getProjectPath();
        if (!project.isEmpty())
            folder = extractFileDir(makeAbsoluteToCurrentFolder(project));
    }
    TString file = makeAbsolutePath(expanded, folder);
    // A bare program name ("calc") that is not a file of the project folder
    // is started from PATH, as a shell would find it.
    if (!expanded.isEmpty() && expanded.indexOfChar('/') < 0 && !fileExists(file) && !directoryExists(file)) {
        const TString found = findOnPath(expanded);
        if (!found.isEmpty())
            file = found;
    }
    // A name that already holds a quotation mark is left alone, so it does not get a second pair.
    if (file.indexOfChar(' ') >= 0 && file.indexOfChar('"') < 0)
        file = "\"" + file + "\"";
    return file;
}

bool TTransExecuteFileAction::executeOutgoing(const TTransContext& context)
{
    TGlobalTranslateParams* params = context.params;
    // Both expansions and the control character check add to this one list, so the log can show
    // every problem of a run together.
    TStringList errors;
    const TString file = resolveFile(context, errors);
    const TGlobalVariable* globals = params != nullptr ? params->globals : nullptr;
    const TString expandedParameters = expandFormat(parameters, context.locals, globals, &errors);
    // Names and arguments go to the system as they are; control characters
    // there are no part of any file name and would only confuse it.
    if (hasControlCharacter(file) || hasControlCharacter(expandedParameters))
        errors.add(translate("control characters in the file name or parameters"));

    const bool logging =
        params != nullptr && params->logOutgoingEnabled.load(std::memory_order_relaxed) != 0;
    // Nothing is started after an error, even when logging is off; the caller then learns of it
    // only through the false result. The log shows the name and parameters as written in the
    // project, not the expanded ones.
    if (errors.count() > 0) {
        if (logging) {
            TString text = TString::format(translate("Error parsing filename '%s'"), fileName);
            if (!parameters.isEmpty())
                text = TString::format(translate("%s and parameters '%s'"), text, parameters);
            text += ":";
            params->logOutgoing(context, text, kEventExecute);
            for (int i = 0; i < errors.count(); ++i)
                params->logError(TString::format(" %s", errors[i]));
        }
        return false;
    }

    const intptr_t code = Platform::shellExecute(Platform::getForegroundWindow(), nullptr, file.c_str(),
                                                 expandedParameters.c_str(), "", Platform::SW_SHOW);
    // As with the Windows call of this name, only results above 32 mean success: 33 counts as
    // started, 32 as a failure.
    const bool started = code > 32;
    if (logging) {
        const char* format = started ? "Executed %s %s" : "Error: Cannot execute %s %s";
        params->logOutgoing(context, TString::format(translate(format), file, expandedParameters), kEventExecute);
    }
    return started;
}

void registerExecuteFileActionTypes()
{
    registerActionType(TActionTypeInfo{kActionTypeInfoFullSize, "ExF1", createExecuteFileAction, kEventExecute,
                                       kUsageOutgoing});
}

} // namespace Tr
