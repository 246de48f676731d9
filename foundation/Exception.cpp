/*
 * Implements the error types around one stored text: constructors fill it, what() lends it as a C
 * string, and the abort error passes a fixed text to its base.
 */
#include "foundation/Exception.h"

namespace Tr {

Exception::Exception() : message_("UNKNOWN") {}

// A null text is an error without text, like the default constructor.
Exception::Exception(const char* message) : message_(message != nullptr ? message : "UNKNOWN") {}

Exception::Exception(const TString& message) : message_(message) {}

Exception::Exception(const Exception& other) : std::exception(other), message_(other.message_) {}

Exception& Exception::operator=(const Exception& other)
{
    std::exception::operator=(other);
    message_ = other.message_;
    return *this;
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept
{
    // The pointer belongs to message_, so use it only while this exception exists and is not
    // assigned to.
    return message_.c_str();
}

EUserAborted::EUserAborted() : Exception("File loading aborted by user") {}

EUserAborted::EUserAborted(const EUserAborted& other) : Exception(other) {}

EUserAborted& EUserAborted::operator=(const EUserAborted& other)
{
    // This class adds no fields, so assigning the base part copies everything.
    Exception::operator=(other);
    return *this;
}

EUserAborted::~EUserAborted() = default;

} // namespace Tr
