#pragma once
// A serial backend that lists the given ports instead of the system's and
// passes every other call to the backend it wraps: for a device on a port the
// system does not list (a pseudo-terminal, a port named on the command line).

#include <string>
#include <utility>
#include <vector>

#include "platform/forwarding_comm_api.h"

class PortListOverride final : public ForwardingCommApi {
  public:
    PortListOverride(CommApi& inner, std::vector<std::string> ports)
        : ForwardingCommApi(inner), m_ports(std::move(ports)) {}

    std::vector<std::string> ListPorts() override { return m_ports; }

  private:
    std::vector<std::string> m_ports;
};
