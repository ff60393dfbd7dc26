// The Windows HTTP client and program start against the real system (under wine in CI).
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
#include <winsock2.h>

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/launch.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace zz;

namespace {

// A loopback port on which nothing listens.
std::uint16_t closed_port() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    int len = sizeof(addr);
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    closesocket(s);
    return ntohs(addr.sin_port);
}

} // namespace

TEST(WinHttp, SessionOpens) {
    HINTERNET session = WinHttpOpen(L"ZizirurIzudur", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    ASSERT_NE(session, nullptr) << GetLastError();
    EXPECT_TRUE(WinHttpSetTimeouts(session, 1000, 1000, 1000, 1000));
    WinHttpCloseHandle(session);
}

TEST(WinHttp, SpeaksHttpsOnly) {
    platform::HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/updates/latest.json";
    request.max_bytes = 1024;
    auto r = platform::http_get(request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, platform::HttpErrorKind::insecure);
}

TEST(WinHttp, ReportsAClosedPortAsUnreachable) {
    platform::HttpRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(closed_port()) + "/updates/latest.json";
    request.max_bytes = 1024;
    request.timeout = std::chrono::milliseconds(5000);
    auto r = platform::http_get(request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, platform::HttpErrorKind::unreachable) << platform::describe(r.error());
}

// The loopback HTTPS server the test run starts (ZZ_TLS_PORT) with a certificate it
// made for 127.0.0.1 alone (ZZ_TLS_CERT, DER) serves ZZ_TLS_BODY at ZZ_TLS_TARGET. The
// test adds the certificate to the system's trusted roots; the client then gets the
// body from 127.0.0.1 and still refuses the same server named "localhost", which the
// certificate does not name. (Wine's chain engine reads the trusted roots once per
// process, so the certificate goes in before the first verification.)
TEST(WinHttp, GetsTheBodyFromAServerWithATrustedCertificate) {
    const char* port = std::getenv("ZZ_TLS_PORT");
    const char* cert_path = std::getenv("ZZ_TLS_CERT");
    const char* body = std::getenv("ZZ_TLS_BODY");
    const char* target = std::getenv("ZZ_TLS_TARGET");
    if (!port || !cert_path || !body || !target) GTEST_SKIP() << "no loopback HTTPS server in this run";
    std::ifstream in(cert_path, std::ios::binary);
    const std::string der{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(der.empty()) << cert_path;

    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    ASSERT_NE(root, nullptr) << GetLastError();
    PCCERT_CONTEXT added = nullptr;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                                 reinterpret_cast<const BYTE*>(der.data()),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                 &added))
        << GetLastError();
    // A registry store keeps additions in memory until they are committed.
    ASSERT_TRUE(CertControlStore(root, 0, CERT_STORE_CTRL_COMMIT, nullptr)) << GetLastError();
    platform::HttpRequest request;
    request.url = std::string("https://127.0.0.1:") + port + target;
    request.max_bytes = 1 << 16;
    request.timeout = std::chrono::milliseconds(10'000);
    auto r = platform::http_get(request);
    request.url = std::string("https://localhost:") + port + target;
    auto misnamed = platform::http_get(request);
    CertDeleteCertificateFromStore(added); // frees the context too
    CertCloseStore(root, 0);

    ASSERT_TRUE(r) << platform::describe(r.error());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, body);
    ASSERT_FALSE(misnamed) << "a certificate for another name must not be accepted";
    EXPECT_EQ(misnamed.error().kind, platform::HttpErrorKind::tls) << platform::describe(misnamed.error());
}

TEST(Launch, StartsADetachedProgram) {
    auto pid = platform::start_detached(text::path_from_utf8(platform::current_executable_path()),
                                        {"--child=sleep"});
    ASSERT_TRUE(pid) << pid.error();
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, *pid);
    ASSERT_NE(process, nullptr);
    // Still running: it does not end with its starter's wait.
    EXPECT_EQ(WaitForSingleObject(process, 200), static_cast<DWORD>(WAIT_TIMEOUT));
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);

    auto missing = platform::start_detached("C:\\keine\\datei.exe", {"/S"});
    EXPECT_FALSE(missing);
}

TEST(Launch, UserTempDirectoryExists) {
    EXPECT_TRUE(std::filesystem::is_directory(platform::temp_directory()));
}

TEST(Launch, AHeldFileCannotBeChangedReplacedOrDeleted) {
    const auto path =
        zz::platform::temp_directory() / ("zz-held-" + std::to_string(GetCurrentProcessId()) + ".exe");
    {
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD n = 0;
        WriteFile(f, "MZ-signed", 9, &n, nullptr);
        CloseHandle(f);
    }
    {
        auto held = zz::platform::hold_file(path, 1 << 20);
        ASSERT_TRUE(held) << held.error();
        EXPECT_EQ(held->bytes(), "MZ-signed");
        HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
        EXPECT_FALSE(DeleteFileW(path.c_str()));
        const auto other = std::filesystem::path(path).replace_extension(".old");
        EXPECT_FALSE(MoveFileExW(path.c_str(), other.c_str(), 0));
        EXPECT_FALSE(zz::platform::hold_file(path, 4)); // larger than allowed
    }
    EXPECT_TRUE(DeleteFileW(path.c_str())); // released with the hold
}
