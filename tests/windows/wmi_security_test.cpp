// COM security as the exe sets it at start, WMI queries at packet privacy,
// and what the errors of the BitLocker namespace say: the WMI codes by name,
// and a failed BitLocker read as what it means for the user. Wine's WMI has
// no BitLocker namespace, which shows the missing-provider message end to end.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/platform/windows/os_error.h"
#include "internal/platform/windows/parts.h"
#include "internal/platform/windows/windows_platform.h"

namespace orlix {
namespace {
namespace ORLIX_UNITY_ID {

constexpr const char* kEncryption = "ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption";

bool runsOnWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WmiErrors, WbemCodesAreNamed) {
    struct Case {
        unsigned long code;
        const char* text;
    } cases[] = {
        {0x80041087,
         "IWbemServices::ExecQuery ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption: Encrypted connection required "
         "(WBEM_E_ENCRYPTED_CONNECTION_REQUIRED): the namespace accepts only calls at packet privacy (0x80041087)"},
        {0x8004100C,
         "IWbemServices::ExecQuery ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption: Not supported (0x8004100c)"},
        {0x8004100E,
         "IWbemServices::ExecQuery ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption: Invalid namespace (0x8004100e)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(
            platform::windows::comError("IWbemServices::ExecQuery", static_cast<long>(c.code), kEncryption).text(),
            c.text);
    }
}

TEST(ComSecurity, SetOnceAtStartThenQueriesAtPacketPrivacy) {
    auto set = platform::windows::initializeComSecurity();
    ASSERT_TRUE(set) << set.error().text();

    // Packet privacy on every proxy still reads the ordinary namespace, from
    // a worker as the task runner asks.
    auto wmi = platform::windows::makeWmiClient();
    Result<std::vector<platform::WmiRow>> os = fail(Error::make("not run"));
    std::thread([&] { os = wmi->query("Root\\CIMV2", "SELECT SystemDrive FROM Win32_OperatingSystem"); }).join();
    ASSERT_TRUE(os) << os.error().text();
    EXPECT_EQ(os->size(), 1u);

    auto volumes = wmi->query(kEncryption,
                              "SELECT DeviceID, PersistentVolumeID, DriveLetter, ProtectionStatus, ConversionStatus "
                              "FROM Win32_EncryptableVolume");
    if (!runsOnWine()) {
        // A Windows with the BitLocker provider answers at packet privacy.
        ASSERT_TRUE(volumes) << volumes.error().text();
        return;
    }
    ASSERT_FALSE(volumes);
    EXPECT_EQ(volumes.error().text(),
              "BitLocker state of the volumes cannot be read: this WinPE image has no BitLocker provider (optional "
              "component WinPE-SecureStartup): IWbemLocator::ConnectServer "
              "ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption: Invalid namespace (0x8004100e)");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix
