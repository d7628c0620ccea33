#pragma once
// Which port an open handle is on, by the short name the link asked PortPath
// for ("COM5", not "\\.\COM5"): for backends that report by port.

#include <map>
#include <string>

#include "platform/comm_api.h"

class PortNames {
  public:
    void Named(const std::string& path, const char* name) { m_names[path] = name; }
    // The port `path` opens; the path itself when no name was asked for it.
    std::string NameOf(const std::string& path) const {
        const auto name = m_names.find(path);
        return name == m_names.end() ? path : name->second;
    }
    void Opened(CommHandle h, const std::string& port) { m_handles[h] = port; }
    void Closed(CommHandle h) { m_handles.erase(h); }
    // nullptr for a handle this backend did not see opened.
    const std::string* PortOf(CommHandle h) const {
        const auto port = m_handles.find(h);
        return port == m_handles.end() ? nullptr : &port->second;
    }

  private:
    std::map<std::string, std::string> m_names;   // path -> short name
    std::map<CommHandle, std::string> m_handles;  // open handle -> its port
};
