/*
 * Describes a port from its entries in the sysfs tree at /sys.
 */
#include "platform/port_identity.h"
#include "platform/posix/sysfs_port_identity.h"

PortIdentity DescribeNativePort(const std::string& name) {
    return DescribeSysfsPort("/sys", name);
}
