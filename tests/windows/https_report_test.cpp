// The WinHTTP client against a real HTTPS peer on 127.0.0.1, started by
// https_peer.py, which also hands over a test CA for the prefix's Root
// store and afterwards compares what the peer received with what the lab
// recorded for the same report. Without the peer these tests skip.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "internal/platform/lab/lab.h"
#include "internal/platform/platform.h"
#include "internal/platform/windows/parts.h"
#include "internal/service/report/execution_report.h"

namespace orlix {
namespace {
namespace ORLIX_UNITY_ID {

std::optional<std::string> setting(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

// The test CA in the test prefix's user Root store. Chain building keeps the
// trust it read when the process first opened the Root store, so the CA is
// added by one run of this binary (HttpsTrust.AddTestCA), used by the next,
// and removed by a third (HttpsTrust.RemoveTestCA); https_peer.py runs them
// in that order.
std::string testCA() {
    const std::string path = std::getenv("ORLIX_TEST_CA_FILE") ? std::getenv("ORLIX_TEST_CA_FILE") : "";
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

HCERTSTORE openUserRoot() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
}

TEST(HttpsTrust, AddTestCA) {
    const std::string der = testCA();
    if (der.empty()) GTEST_SKIP() << "needs the HTTPS peer: run through tests/windows/https_peer.py";
    HCERTSTORE store = openUserRoot();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                 nullptr));
    CertCloseStore(store, 0);  // writes the change back
}

TEST(HttpsTrust, RemoveTestCA) {
    const std::string der = testCA();
    if (der.empty()) GTEST_SKIP() << "needs the HTTPS peer: run through tests/windows/https_peer.py";
    HCERTSTORE store = openUserRoot();
    ASSERT_NE(store, nullptr);
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
    ASSERT_NE(wanted, nullptr);
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
    EXPECT_NE(found, nullptr);
    if (found != nullptr) {
        EXPECT_TRUE(CertDeleteCertificateFromStore(found));  // frees `found`
    }
    CertFreeCertificateContext(wanted);
    CertCloseStore(store, 0);
}

// The lab machine for everything except the network, which is WinHTTP:
// the report is built from the lab's disks and settings and sent for real.
class LabWithRealNetwork final : public platform::Platform {
public:
    explicit LabWithRealNetwork(platform::Platform& lab) : lab_(lab), network_(platform::windows::makeNetwork()) {}
    platform::WmiClient& wmi() override { return lab_.wmi(); }
    platform::Automation& automation() override { return lab_.automation(); }
    platform::Devices& devices() override { return lab_.devices(); }
    platform::FileSystem& files() override { return lab_.files(); }
    platform::System& system() override { return lab_.system(); }
    platform::Network& network() override { return *network_; }

private:
    platform::Platform& lab_;
    std::unique_ptr<platform::Network> network_;
};

class HttpsPeer : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = setting("ORLIX_TEST_HTTPS_HOST").value_or("");
        if (host_.empty()) GTEST_SKIP() << "needs the HTTPS peer: run through tests/windows/https_peer.py";
    }

    Result<platform::Network::Response> post(std::string_view host, std::string_view path,
                                             std::chrono::milliseconds timeout = service::trackReportTimeout) {
        return network_->httpsPost(host, path, {{"Content-Type", "application/json"}}, R"({"probe":true})", timeout);
    }

    std::string host_;
    std::unique_ptr<platform::Network> network_ = platform::windows::makeNetwork();
};

TEST_F(HttpsPeer, FinalStatusIsTheLastResponsesAfterRedirects) {
    // 307 keeps the method and the body, as a report must. 308 and 302 are
    // left out: Wine's WinHTTP hands a 308 back unfollowed and fails the
    // request after a 302.
    struct Case {
        const char* path;
        int status;
    } cases[] = {
        {"/status/204", 204},       {"/status/200", 200},       {"/status/404", 404},
        {"/status/500", 500},       {"/redirect/307/204", 204}, {"/redirect/307/404", 404},
        {"/redirect/307/500", 500},
    };
    for (const Case& c : cases) {
        auto r = post(host_, c.path);
        ASSERT_TRUE(r) << c.path << ": " << r.error().text();
        EXPECT_EQ(r->status, c.status) << c.path;
    }
}

TEST_F(HttpsPeer, CertificateOfAnUnknownIssuerIsRefused) {
    const std::string untrusted = setting("ORLIX_TEST_UNTRUSTED_HOST").value_or("");
    ASSERT_FALSE(untrusted.empty());
    auto r = post(untrusted, "/status/204");
    ASSERT_FALSE(r) << "status " << r->status;
    EXPECT_NE(r.error().text().find("WinHttp"), std::string::npos) << r.error().text();
}

TEST_F(HttpsPeer, SilentServerEndsInTimeOutAfterTheLimit) {
    const std::string silent = setting("ORLIX_TEST_SILENT_HOST").value_or("");
    ASSERT_FALSE(silent.empty());
    const auto start = std::chrono::steady_clock::now();
    auto r = post(silent, "/status/204");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r) << "status " << r->status;
    // ERROR_WINHTTP_TIMEOUT; the whole exchange shares the one deadline.
    EXPECT_NE(r.error().text().find("12002"), std::string::npos) << r.error().text();
    EXPECT_GE(took, std::chrono::milliseconds(7500));
    EXPECT_LT(took, std::chrono::seconds(30));
}

// The report path itself: the lab's settings name the peer; the peer answers
// by the event key.
class HttpsReport : public HttpsPeer {
protected:
    void SetUp() override {
        HttpsPeer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        labDir_ = setting("ORLIX_TEST_LAB").value_or("");
        ASSERT_FALSE(labDir_.empty());
        auto lab = lab::LabMachine::open(labDir_);
        ASSERT_TRUE(lab) << lab.error().text();
        lab_ = std::move(*lab);
    }
    std::string labDir_;
    std::unique_ptr<lab::LabMachine> lab_;
};

TEST_F(HttpsReport, StatusOutsideSuccessGivesHttpCode) {
    LabWithRealNetwork machine(*lab_);
    platform::ScopedPlatform bind(machine);
    struct Case {
        const char* key;
        const char* error;  // empty: success
    } cases[] = {
        {"status_204", ""},
        {"status_200", ""},
        {"status_404", "http_404"},
        {"status_500", "http_500"},
        {"redirect_204", ""},
        {"redirect_500", "http_500"},
    };
    for (const Case& c : cases) {
        Status st = service::reportTrackOnce(c.key, "");
        if (*c.error == '\0') {
            EXPECT_TRUE(st) << c.key << ": " << st.error().text();
        } else {
            ASSERT_FALSE(st) << c.key;
            EXPECT_EQ(st.error().text(), c.error);
        }
    }
}

// The same failure report, once into the lab's log and once to the peer;
// https_peer.py compares the two bodies byte for byte afterwards.
TEST_F(HttpsReport, FailureReportGoesToLabAndPeer) {
    const Error taskErr = Error::make("move partition: write \\\\.\\PhysicalDrive0 at 0x4000000: injected fault");
    {
        platform::ScopedPlatform bind(*lab_);
        service::Track track;
        service::reportWinPEExecutePlan(&track, "peer-test-device", &taskErr);
        service::waitForTrackReports();
    }
    {
        LabWithRealNetwork machine(*lab_);
        platform::ScopedPlatform bind(machine);
        ASSERT_TRUE(service::reportTrackOnce("status_204", "")) << "peer not reachable";
        service::Track track;
        service::reportWinPEExecutePlan(&track, "peer-test-device", &taskErr);
        service::waitForTrackReports();
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix
