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

// What `read` gives of the error when it is one of type E, else `otherwise`.
template <class E, class Read, class T>
T ifError(const std::exception_ptr& error, Read read, T otherwise)
{
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return read(e);
    } catch (...) {
    }
    return otherwise;
}

// The server answered 404.
inline bool isMissing(const std::exception_ptr& error)
{
    return ifError<APIError>(
        error, [](const APIError& e) { return e.isMissing(); }, false);
}

// The HTTP status of an API error, else 0.
inline qint64 status(const std::exception_ptr& error)
{
    return ifError<APIError>(
        error, [](const APIError& e) { return e.status(); }, qint64(0));
}

// The errno of a failed system call (ENOSPC: the disk is full), 0 for any other error.
inline int systemError(const std::exception_ptr& error)
{
    return ifError<Error>(
        error, [](const Error& e) { return e.systemError(); }, 0);
}

} // namespace Failure
