/*
 * Answers questions about devices, named by instance ID, from two SetupAPI device sets that live
 * as long as the object. One holds the present devices of the Ports class; the other starts empty
 * and takes in other devices as they are asked about. PortDevices and Find record in a map which
 * set and element belong to an ID, and the property, parent and parameter queries all start from
 * Find. A failed system call shows as an empty result or nullopt, never as an exception of its
 * own.
 */
#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

// Defines, in this file, the device class GUIDs that devguid.h declares.
#include <initguid.h>

#include <devguid.h>

#include <algorithm>
#include <map>

#include "platform/win32/device_registry.h"

namespace {

// The strings of a REG_SZ or REG_MULTI_SZ, never read past what Windows gave:
// the data need not end in a NUL.
std::vector<std::string> StringsOf(DWORD type, const std::vector<BYTE>& data, DWORD size) {
    std::vector<std::string> strings;
    if (type != REG_SZ && type != REG_MULTI_SZ) {
        return strings;
    }
    const char* at = reinterpret_cast<const char*>(data.data());
    const char* end = at + std::min<std::size_t>(size, data.size());
    while (at < end) {
        const char* stop = std::find(at, end, '\0');
        // An empty string ends a REG_MULTI_SZ list: "A\0B\0\0" gives A and B. An empty REG_SZ
        // gives no string at all.
        if (stop == at) {
            break;
        }
        strings.emplace_back(at, stop);
        if (type == REG_SZ) {
            break;
        }
        at = stop + 1;
    }
    return strings;
}

class SetupApiDeviceRegistry final : public DeviceRegistry {
  public:
    // A set that cannot be made is left as INVALID_HANDLE_VALUE, which the other methods test for.
    // The second set is tied to no device class, so a parent of any class can be opened in it.
    SetupApiDeviceRegistry()
        : ports_(::SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT)),
          others_(::SetupDiCreateDeviceInfoList(nullptr, nullptr)) {}

    ~SetupApiDeviceRegistry() override {
        if (ports_ != INVALID_HANDLE_VALUE) {
            ::SetupDiDestroyDeviceInfoList(ports_);
        }
        if (others_ != INVALID_HANDLE_VALUE) {
            ::SetupDiDestroyDeviceInfoList(others_);
        }
    }

    // A copy would destroy the same two sets a second time.
    SetupApiDeviceRegistry(const SetupApiDeviceRegistry&) = delete;
    SetupApiDeviceRegistry& operator=(const SetupApiDeviceRegistry&) = delete;

    std::vector<std::string> PortDevices() override {
        std::vector<std::string> ids;
        if (ports_ == INVALID_HANDLE_VALUE) {
            return ids;
        }
        SP_DEVINFO_DATA data{};
        // SetupAPI refuses the structure unless cbSize holds its size.
        data.cbSize = sizeof(data);
        for (DWORD index = 0; ::SetupDiEnumDeviceInfo(ports_, index, &data); ++index) {
            std::string id = InstanceId(ports_, data);
            if (!id.empty()) {
                // Must come before the move below, which empties id. Assigning replaces an entry
                // that an earlier call or Find left for the same ID.
                devices_.insert_or_assign(id, Device{ports_, data});
                ids.push_back(std::move(id));
            }
        }
        return ids;
    }

    std::vector<std::string> Property(const std::string& device, DeviceProperty property) override {
        Device* found = Find(device);
        if (found == nullptr) {
            return {};
        }
        const DWORD code = PropertyCode(property);
        DWORD type = 0;
        DWORD size = 0;
        ::SetupDiGetDeviceRegistryPropertyA(found->set, &found->data, code, &type, nullptr, 0,
                                            &size);
        // The call above passes no buffer and is expected to fail; only the size it reports
        // counts. Zero means that the device lacks the property.
        if (size == 0) {
            return {};
        }
        std::vector<BYTE> buffer(size);
        if (!::SetupDiGetDeviceRegistryPropertyA(found->set, &found->data, code, &type,
                                                 buffer.data(), size, &size)) {
            return {};
        }
        return StringsOf(type, buffer, size);
    }

    // The parent comes from the configuration manager, which works on the device node (DevInst)
    // and so needs no device set. The root of the device tree has no parent and gives an empty ID.
    std::string Parent(const std::string& device) override {
        Device* found = Find(device);
        DEVINST parent = 0;
        if (found == nullptr || ::CM_Get_Parent(&parent, found->data.DevInst, 0) != CR_SUCCESS) {
            return {};
        }
        ULONG length = 0;
        if (::CM_Get_Device_ID_Size(&length, parent, 0) != CR_SUCCESS || length == 0) {
            return {};
        }
        // This length leaves out the NUL, unlike the one InstanceId gets, hence the extra byte:
        // USB\VID_0403&PID_6001\A50285BI has 30 characters and needs 31.
        std::string id(length + 1, '\0');
        if (::CM_Get_Device_IDA(parent, id.data(), static_cast<ULONG>(id.size()), 0) !=
            CR_SUCCESS) {
            return {};
        }
        id.resize(id.find('\0'));
        return id;
    }

    std::optional<std::string> ParameterText(const std::string& device,
                                             const char* value) override {
        DWORD type = 0;
        std::vector<BYTE> data;
        DWORD size = 0;
        // type is tested after the read because ReadParameter sets it.
        if (!ReadParameter(device, value, type, data, size) || type != REG_SZ) {
            return std::nullopt;
        }
        const std::vector<std::string> strings = StringsOf(type, data, size);
        // A value that exists but is empty gives an empty string, which keeps it apart from the
        // nullopt of a missing one.
        return strings.empty() ? std::string() : strings.front();
    }

    std::optional<std::uint32_t> ParameterNumber(const std::string& device,
                                                 const char* value) override {
        DWORD type = 0;
        std::vector<BYTE> data;
        DWORD size = 0;
        // The size test also guards the copy below, which takes exactly four bytes from data.
        if (!ReadParameter(device, value, type, data, size) || type != REG_DWORD ||
            size != sizeof(DWORD)) {
            return std::nullopt;
        }
        DWORD number = 0;
        std::copy(data.begin(), data.begin() + sizeof(number), reinterpret_cast<BYTE*>(&number));
        return number;
    }

  private:
    // An SP_DEVINFO_DATA means something only together with the set it came from, so the two are
    // kept side by side. The set is borrowed; the registry's destructor frees it.
    struct Device {
        HDEVINFO set;
        SP_DEVINFO_DATA data;
    };

    static DWORD PropertyCode(DeviceProperty property) {
        switch (property) {
            case DeviceProperty::FriendlyName:
                return SPDRP_FRIENDLYNAME;
            case DeviceProperty::HardwareIds:
                return SPDRP_HARDWAREID;
            case DeviceProperty::Manufacturer:
                return SPDRP_MFG;
            case DeviceProperty::Description:
                return SPDRP_DEVICEDESC;
            case DeviceProperty::Service:
                return SPDRP_SERVICE;
            case DeviceProperty::LocationPaths:
                return SPDRP_LOCATION_PATHS;
        }
        // Lies past the last valid property code, so a query with it fails and Property returns
        // nothing.
        return SPDRP_MAXIMUM_PROPERTY;
    }

    static std::string InstanceId(HDEVINFO set, SP_DEVINFO_DATA& data) {
        DWORD size = 0;
        ::SetupDiGetDeviceInstanceIdA(set, &data, nullptr, 0, &size);
        if (size == 0) {
            return {};
        }
        // The size reported here includes the NUL, which the resize below cuts off again.
        std::string id(size, '\0');
        if (!::SetupDiGetDeviceInstanceIdA(set, &data, id.data(), size, nullptr)) {
            return {};
        }
        id.resize(id.find('\0'));
        return id;
    }

    // A device met in the Ports class, or any other (a port's parent) opened by its ID.
    Device* Find(const std::string& device) {
        // The lookup is by exact spelling. A device that cannot be opened is not remembered, so
        // the next query tries again.
        const auto known = devices_.find(device);
        if (known != devices_.end()) {
            return &known->second;
        }
        if (others_ == INVALID_HANDLE_VALUE) {
            return nullptr;
        }
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof(data);
        if (!::SetupDiOpenDeviceInfoA(others_, device.c_str(), nullptr, 0, &data)) {
            return nullptr;
        }
        // The pointer stays valid while more devices are added, because a std::map does not move
        // its elements.
        return &devices_.insert_or_assign(device, Device{others_, data}).first->second;
    }

    // type, data and size are meaningful only when this returns true.
    bool ReadParameter(const std::string& device, const char* value, DWORD& type,
                       std::vector<BYTE>& data, DWORD& size) {
        Device* found = Find(device);
        if (found == nullptr) {
            return false;
        }
        const HKEY key = ::SetupDiOpenDevRegKey(found->set, &found->data, DICS_FLAG_GLOBAL, 0,
                                                DIREG_DEV, KEY_READ);
        // SetupDiOpenDevRegKey reports failure as INVALID_HANDLE_VALUE, not as a null key.
        if (key == INVALID_HANDLE_VALUE) {
            return false;
        }
        size = 0;
        LONG result = ::RegQueryValueExA(key, value, nullptr, &type, nullptr, &size);
        if (result == ERROR_SUCCESS) {
            data.resize(size);
            // size goes in as the room in data and comes out as the bytes stored. A value that
            // grew since the first query does not fit, and the read fails rather than giving part
            // of it.
            result = ::RegQueryValueExA(key, value, nullptr, &type, data.data(), &size);
        }
        ::RegCloseKey(key);
        return result == ERROR_SUCCESS;
    }

    HDEVINFO ports_;
    HDEVINFO others_;
    std::map<std::string, Device> devices_;
};

}  // namespace

// The set of present ports is taken when the object is built, so a device plugged in later needs a
// new registry to be listed.
std::unique_ptr<DeviceRegistry> OpenSetupApiDeviceRegistry() {
    return std::make_unique<SetupApiDeviceRegistry>();
}
