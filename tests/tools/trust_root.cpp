// Adds a certificate (PEM or DER file) to the machine's Root store, for the
// tests that serve https with a CA of their own inside a Wine prefix.
//   trust_root FILE
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <vector>

// Exits with 0 once the certificate is in the store, 1 when reading, opening the store or adding
// fails, and 2 on a wrong call.
int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trust_root FILE\n");
        return 2;
    }
    HANDLE file = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open the file: error %lu\n", ::GetLastError());
        return 1;
    }
    // One read of at most 1 MiB; got then holds the number of bytes that count, as the rest of the
    // buffer is zeros.
    std::vector<BYTE> text(1 << 20);
    DWORD got = 0;
    const BOOL read = ::ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
    ::CloseHandle(file);
    if (!read) return 1;
    // PEM or DER: CRYPT_STRING_ANY takes both.
    DWORD length = 0;
    std::vector<BYTE> der;
    // Without an output buffer this call only works out the decoded size. It succeeds for base64
    // text between header lines; when it fails, the bytes are taken as DER just as they were read.
    if (::CryptStringToBinaryA(reinterpret_cast<const char*>(text.data()), got, CRYPT_STRING_BASE64HEADER, nullptr,
                               &length, nullptr, nullptr)) {
        der.resize(length);
        ::CryptStringToBinaryA(reinterpret_cast<const char*>(text.data()), got, CRYPT_STRING_BASE64HEADER, der.data(),
                               &length, nullptr, nullptr);
    } else {
        der.assign(text.begin(), text.begin() + got);
    }
    // The machine's store, not the user's, so the account needs the right to change it.
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!store) {
        std::fprintf(stderr, "CertOpenStore failed: error %lu\n", ::GetLastError());
        return 1;
    }
    // Replacing an existing entry lets the tool run again in the same prefix without an error.
    const BOOL added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                          static_cast<DWORD>(der.size()),
                                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (!added) std::fprintf(stderr, "CertAddEncodedCertificateToStore failed: error %lu\n", ::GetLastError());
    ::CertCloseStore(store, 0);
    return added ? 0 : 1;
}
