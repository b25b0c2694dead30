#pragma once

#include <QString>

#include <exception>
#include <string>

// A failure as the program reports it: a number and a description text.
// Thrown where a routine fails; caught only by the handlers that trap failures
// (start-up, the monitoring run, the mail sender).
class NumberedError : public std::exception {
  public:
    NumberedError(int number, QString description);

    int Number() const noexcept { return number_; }
    const QString& Description() const noexcept { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }
    // The number, `separator` and the description, as the failure boxes show it.
    QString Text(const QString& separator = QStringLiteral(":")) const;

  private:
    int number_;
    QString description_;
    std::string what_;
};

// The numbers the program raises itself, with their descriptions.
namespace ErrorNumber {
inline constexpr int kSqliteError = 1;  // SQLITE_ERROR, for a failure without an engine code
inline constexpr int kOverflow = 6;
inline constexpr int kFileNotFound = 53;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kPathNotFound = 76;
inline constexpr int kInvalidUseOfNull = 94;
inline constexpr int kNoSuchControlElement = 340;
}  // namespace ErrorNumber

[[noreturn]] void RaiseFileNotFound();
[[noreturn]] void RaisePathNotFound();
[[noreturn]] void RaiseInvalidUseOfNull();
