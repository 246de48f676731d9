/*
 * Passes the message text to the Exception base and adds no state of its own; copying is
 * memberwise.
 */
#include "midi/EMidiError.h"

namespace Tr {

EMidiError::EMidiError(const char* message) : Exception(message) {}

EMidiError::EMidiError(const TString& message) : Exception(message) {}

EMidiError::EMidiError(const EMidiError& other) = default;

EMidiError& EMidiError::operator=(const EMidiError& other) = default;

EMidiError::~EMidiError() = default;

} // namespace Tr
