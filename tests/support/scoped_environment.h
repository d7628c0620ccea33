#pragma once
// An environment variable set for as long as the object lives, then as it
// was: for tests of what a program takes from its environment (its time zone,
// its folder for temporary files).

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

class ScopedEnvironment {
  public:
    ScopedEnvironment(std::string name, const std::string& value) : m_name(std::move(name)) {
        if (const char* before = std::getenv(m_name.c_str()); before != nullptr) {
            m_before = before;
        }
        Set(value);
    }
    ~ScopedEnvironment() {
        if (m_before) {
            Set(*m_before);
        } else {
            Unset();
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    // The C library reads TZ once a change is announced.
    void Set(const std::string& value) const {
#ifdef _WIN32
        _putenv_s(m_name.c_str(), value.c_str());
        _tzset();
#else
        setenv(m_name.c_str(), value.c_str(), 1);
        tzset();
#endif
    }
    void Unset() const {
#ifdef _WIN32
        _putenv_s(m_name.c_str(), "");
        _tzset();
#else
        unsetenv(m_name.c_str());
        tzset();
#endif
    }

    std::string m_name;
    std::optional<std::string> m_before;
};
