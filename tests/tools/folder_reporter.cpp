// Test tool: a full installer that tells what its own folder looks like when it
// starts. It reads the folder's owner and access list back through
// GetSecurityInfo on a handle to the folder and lists the folder's entries,
// writing to the file named by NMB_FOLDER_REPORT (UTF-8, one fact a line):
//   owner <SID>            protected <0|1>          user <SID of this process>
//   ace <type> <flags> <mask> <SID>    (flags and mask in hexadecimal)
//   entry <name>
// Exits with 0, or 2 to 4 when it cannot say.
//
// With NMB_SD_PROBE set to a file name it only finds out whether this file
// system keeps a security descriptor that is set (Wine builds without extended
// attribute support make one up from the Unix mode instead): it makes a folder
// C:\sd-probe owned by Administrators with a protected access list, reads it
// back and writes "stores 1" or "stores 0" there.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? bytes - 1 : 0, '\0');
    if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::string SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text)) return "none";
    std::string out = Utf8(text);
    LocalFree(text);
    return out;
}

std::string Hex(unsigned long value) {
    char buffer[16];
    wsprintfA(buffer, "%lx", value);
    return buffer;
}

}  // namespace

bool KeepsDescriptors() {
    PSECURITY_DESCRIPTOR wanted = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                              SDDL_REVISION_1, &wanted, nullptr)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), wanted, FALSE};
    RemoveDirectoryW(L"C:\\sd-probe");
    const bool made = CreateDirectoryW(L"C:\\sd-probe", &attributes);
    LocalFree(wanted);
    if (!made) return false;
    PSECURITY_DESCRIPTOR got = nullptr;
    const DWORD read = GetNamedSecurityInfoW(L"C:\\sd-probe", SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, nullptr, nullptr, &got);
    RemoveDirectoryW(L"C:\\sd-probe");
    if (read != ERROR_SUCCESS) return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(got, &control, &revision);
    LocalFree(got);
    return (control & SE_DACL_PROTECTED) != 0;
}

int wmain() {
    wchar_t probe[1024];
    DWORD probe_length = GetEnvironmentVariableW(L"NMB_SD_PROBE", probe, 1024);
    if (probe_length > 0 && probe_length < 1024) {
        HANDLE file = CreateFileW(probe, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 4;
        const char* text = KeepsDescriptors() ? "stores 1" : "stores 0";
        DWORD written = 0;
        WriteFile(file, text, 8, &written, nullptr);
        CloseHandle(file);
        return 0;
    }
    wchar_t record[1024];
    DWORD n = GetEnvironmentVariableW(L"NMB_FOLDER_REPORT", record, 1024);
    if (n == 0 || n >= 1024) return 2;
    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 3;
    std::wstring folder(self);
    folder = folder.substr(0, folder.find_last_of(L'\\'));

    std::string report;
    HANDLE handle = CreateFileW(folder.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 4;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD got = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                &owner, nullptr, &dacl, nullptr, &descriptor);
    CloseHandle(handle);
    if (got != ERROR_SUCCESS) return 4;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    report += "owner " + SidText(owner) + "\n";
    report += std::string("protected ") + ((control & SE_DACL_PROTECTED) ? "1" : "0") + "\n";
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            report += "ace " + std::string(header->AceType == ACCESS_ALLOWED_ACE_TYPE ? "allow" : "deny") + " " +
                      Hex(header->AceFlags) + " " + Hex(ace->Mask) + " " + SidText(&ace->SidStart) + "\n";
        } else {
            report += "ace other " + Hex(header->AceFlags) + "\n";
        }
    }
    LocalFree(descriptor);

    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        BYTE buffer[256];
        DWORD size = 0;
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
            report += "user " + SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) + "\n";
        }
        CloseHandle(token);
    }

    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name(entry.cFileName);
            if (name != L"." && name != L"..") report += "entry " + Utf8(name) + "\n";
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }

    HANDLE file = CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 4;
    DWORD written = 0;
    WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}
