#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Reporting.h"

// The firmware package's file-name check, its version number and its opening. A package
// is named "<base>-<12-character check code>.tar.gz", the code derived from the base
// name, so that only the unchanged file of the maker's download page is sent to miners.

constexpr size_t kNameCodeLength = 12;

// 0 valid; -1 the name has not the layout; -2 the layout is right but the code does not
// belong to the base name. `hashName` ("<base>.tar.gz") is set whenever the layout is
// right. Both "\" and "/" end the directory part.
int CheckUpdateFileName(std::string_view path, std::string *hashName = nullptr);

// The 12-character check code of a text (lower-case hexadecimal, ending in "01").
std::string MakeNameCode(std::string_view text);

// A dotted version text as one number: "1.2.3" is 10203, "fw_2.0.15" 20015.
int32_t GetVersionNumber(std::string_view text);

// The base name of a hash name: the text before its first ".tar.gz".
std::string PackageBaseName(std::string_view hashName);

// The message a failed name check shows, in the current language.
std::string_view NameCheckFailedText();

// Which texts the opening writes: the dialog's follow the UI language, the automatic
// update's are always Chinese.
enum class PackageTexts { Dialog, Fixed };

// An open package: the file, its size and the views mapped from it. Views are read-only
// windows of the file; the package is never read into memory as a whole. Owned by one
// update run; a view may be used from the run's thread only.
class UpdatePackage {
public:
    UpdatePackage() = default;
    ~UpdatePackage() { Close(); }
    UpdatePackage(const UpdatePackage &) = delete;
    UpdatePackage &operator=(const UpdatePackage &) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    uint64_t Size() const { return m_size; }
    int Descriptor() const { return m_fd; }
    void Close();

    // Opens the file read-only and reads its size; false with errno kept on failure.
    bool OpenFile(const std::string &path);
    // Takes an already open descriptor of `size` bytes (tests, benchmarks).
    void Adopt(int fd, uint64_t size);

private:
    int m_fd = -1;
    uint64_t m_size = 0;
};

// A read-only view of part of a package; unmapped when it goes away.
class PackageView {
public:
    PackageView() = default;
    ~PackageView() { Release(); }
    PackageView(const PackageView &) = delete;
    PackageView &operator=(const PackageView &) = delete;

    // Maps [offset, offset + length) of the file; offset must be a multiple of the page
    // size. False when the mapping fails.
    bool Map(int fd, uint64_t offset, size_t length);
    void Release();
    const uint8_t *Data() const { return m_data; }
    size_t Length() const { return m_length; }

private:
    const uint8_t *m_data = nullptr;
    size_t m_length = 0;
};

// Opens the package after its name check passed: refuses a missing, unreadable or empty
// file with its message box, writes the size line to the debug log. False when the run
// must stop; nothing is then open.
bool OpenUpdatePackage(const std::string &path, PackageTexts texts, ILogSink &log, IPrompt &prompt,
                       UpdatePackage &package);
