#pragma once

#include "core/APIError.h"

#include <QString>
#include <exception>

// What the flows tell of an error a worker caught as an exception_ptr.
namespace Failure {

// The error's readable text.
inline QString text(const std::exception_ptr& error)
{
    return Error::text(error);
}

// The server answered 404.
inline bool isMissing(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError& e) {
        return e.isMissing();
    } catch (...) {
    }
    return false;
}

// The errno of a failed system call (ENOSPC: the disk is full), 0 for any other error.
inline int systemError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.systemError();
    } catch (...) {
    }
    return 0;
}

} // namespace Failure
