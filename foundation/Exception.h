#pragma once

#include "foundation/TString.h"

#include <exception>

namespace Tr {

// The one error type of the system. It carries a text that is ready to be
// shown to the user as it is. Thrown by value, caught by reference; copies
// share the same (reference-counted) text.
class Exception : public std::exception {
public:
    Exception();
    explicit Exception(const char* message);
    explicit Exception(const TString& message);
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);
    ~Exception() override;

    const char* what() const noexcept override;
    const TString& getMessage() const { return message_; }

protected:
    TString message_;
};

// The user cancelled a file load. Loaders catch it and never show it.
class EUserAborted : public Exception {
public:
    EUserAborted();
    EUserAborted(const EUserAborted& other);
    EUserAborted& operator=(const EUserAborted& other);
    ~EUserAborted() override;
};

} // namespace Tr
