#pragma once

// Classes of the engine that the event and action vocabulary refers to only
// by pointer. Each is defined in its own header.

namespace Tr {

class TTransAction;          // an incoming trigger or outgoing action
class TTransMsg;             // a translator: trigger, rules, options, action
class TTransList;            // a preset: a named, switchable list of translators
class TTransEngine;          // the translation engine
class TPresetHandler;        // the loaded project
class TEngineEnabledCallback; // carries out the preset commands of preset-change actions
class TTransStepMath;        // the rules of one translator
class TGlobalTranslateParams;

} // namespace Tr
