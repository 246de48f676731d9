#pragma once

#include "engine/TTransFileOutActionBase.h"

namespace Tr {

class TStringList;

// The outgoing action that opens a document or starts a program, with an
// optional parameter text. Both may hold %...% sections that are filled with
// variable values when the action runs. A relative name is taken from the
// folder of the current project file; a bare program name that is not there
// is looked for on PATH. Parameters become the program's arguments by the
// Windows command-line rules and never pass through a shell.
//
// Text: "ExF1", the file name and the parameters as length-prefixed fields
// ("ExF10008calc.exe0000").
class TTransExecuteFileAction : public TTransFileOutActionBase {
public:
    explicit TTransExecuteFileAction(int32_t owner);
    ~TTransExecuteFileAction() override;

    void assign(const TTransAction& other) override;
    TTransAction* clone() const override;
    TString toText() const override;
    int fromText(const TString& text) override;
    TString describe() const override;
    void onCreated() override {}
    bool executeOutgoing(const TTransContext& context) override;
    TTransEventType getType() const override { return kEventExecute; }
    TString getTag() const override { return TString("ExF1"); }

    // The file as it is handed to the shell: expanded, made absolute against
    // the project folder (or found on PATH), quoted when it holds a blank.
    // Problems are added to errors.
    TString resolveFile(const TTransContext& context, TStringList& errors) const;

    TString parameters;
};

// Registers the tag "ExF1".
void registerExecuteFileActionTypes();

} // namespace Tr
