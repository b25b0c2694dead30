#pragma once

#include <QByteArray>

#include <map>
#include <optional>

// Sets or unsets environment variables for one test and puts every one back
// as it was when the object goes.
class ScopedEnvironment {
  public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void Set(const char* name, const QByteArray& value);
    void Unset(const char* name);

  private:
    void Remember(const char* name);

    std::map<QByteArray, std::optional<QByteArray>> saved_;
};
