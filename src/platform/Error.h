#pragma once

#include <QString>
#include <exception>
#include <string>

// The base of the errors this program throws: description() is plain English a
// user may read, and what() the same text in UTF-8 for code that only knows
// std::exception. Never a key, token or cookie in it. Code tells errors apart
// by their type, their kind and systemError(), never by the words of the text.
class Error : public std::exception {
public:
    explicit Error(QString description, int systemError = 0)
        : description_(std::move(description))
        , what_(description_.toStdString())
        , systemError_(systemError)
    {
    }
    explicit Error(const std::string& description, int systemError = 0)
        : Error(QString::fromStdString(description), systemError)
    {
    }
    explicit Error(const char* description, int systemError = 0)
        : Error(QString::fromUtf8(description), systemError)
    {
    }

    const QString& description() const { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }
    // The errno of the system call that failed (ENOSPC for a full disk), 0 when
    // the failure was not one.
    int systemError() const { return systemError_; }

    // The readable text of any error caught as an exception_ptr.
    static QString text(const std::exception_ptr& error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
        }
        return QStringLiteral("unknown error");
    }

private:
    QString description_;
    std::string what_;
    int systemError_ = 0;
};
